// The merge tool: PDFs collected in a list whose order the user sets, joined
// into one new PDF. Rows hold no document: each file is read and parsed again
// when the merge runs, so the output is made of the files as they are then.
import { PDFDocument } from "pdf-lib";
import {
  applyListAction,
  busyLabel,
  busyState,
  dropzoneHtml,
  loadPdf,
  pageCountText,
  savePdf,
  toolHeadHtml,
} from "../assets/helpers.js";
import { translate } from "../i18n/language.js";
import { barHtml, fileRowsHtml, primaryButtonHtml } from "../kit/file-rows.js";
import { pdfIntake, pickForIntake, takeFiles } from "../kit/intake.js";
import { saveAs } from "../kit/save-flow.js";

// The rows in output order; a path may stand in it more than once.
export const mergeFiles = [];

export function mergeView(files, busy = busyState.busy) {
  let html = toolHeadHtml("merge", "mergeDesc") + dropzoneHtml("dropMany");
  if (files.length === 0) return html;
  const totalPages = files.reduce((sum, file) => sum + file.pages, 0);
  const summary = `<span>${files.length} ${translate("files")} · ${pageCountText(totalPages)}</span>`;
  html += fileRowsHtml(files, { meta: (file) => pageCountText(file.pages) });
  html += barHtml(
    summary,
    `<button class="ghost" data-action="clear">${translate("clear")}</button>` +
      primaryButtonHtml("merge", busyLabel("mergeBtn", busy), files.length < 2 || busy),
  );
  if (files.length === 1) html += `<p class="hint">${translate("mergeNeedTwo")}</p>`;
  return html;
}

export async function addMergeFiles(paths) {
  await takeFiles(paths, { ...pdfIntake, onLoaded: (entry) => mergeFiles.push(entry) });
  busyState.render();
}

// Every page of every row, rows in list order; nothing is written unless
// every file could be read again.
export async function mergeDocuments(paths) {
  const merged = await PDFDocument.create();
  for (const path of paths) {
    const source = await loadPdf(path);
    const pages = await merged.copyPages(source, source.getPageIndices());
    for (const page of pages) merged.addPage(page);
  }
  return merged;
}

export async function mergeAndSave() {
  if (mergeFiles.length < 2) return;
  await saveAs("merged.pdf", async (output) => {
    const merged = await mergeDocuments(mergeFiles.map((file) => file.path));
    await savePdf(output, merged);
  });
}

async function action(name, element) {
  if (applyListAction(mergeFiles, name, Number(element.dataset.i))) {
    busyState.render();
  } else if (name === "pick") {
    await addMergeFiles(await pickForIntake(pdfIntake, true));
  } else if (name === "clear") {
    mergeFiles.length = 0;
    busyState.render();
  } else if (name === "merge") {
    await mergeAndSave();
  }
}

export const mergeTool = {
  id: "merge",
  icon: "M8 4h8v6H8zM8 14h8v6H8zM12 10v4",
  ready: true,
  render: () => mergeView(mergeFiles),
  action,
  drop: addMergeFiles,
};
