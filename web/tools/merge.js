// The merge tool: PDFs collected in a list whose order the user sets, joined
// into one new PDF. Rows hold no document: each file is read and parsed again
// when the merge runs, so the output is made of the files as they are then.
import {
  applyListAction,
  busyLabel,
  busyState,
  dropzoneHtml,
  pageCountText,
  readFileBytes,
  releaseFileBytes,
  saveBytes,
  toolHeadHtml,
} from "../assets/helpers.js";
import { mergePdfBytes } from "../assets/pdf-parse.js";
import { translate } from "../i18n/language.js";
import { barHtml, fileRowsHtml, primaryButtonHtml } from "../kit/file-rows.js";
import { intakesInTurn, pdfIntake, pickForIntake } from "../kit/intake.js";
import { saveAs } from "../kit/save-flow.js";

// The rows in output order; a path may stand in it more than once.
export const mergeFiles = [];

const pageTotal = (files) => files.reduce((sum, file) => sum + file.pages, 0);

// Two rows at least, and a page among them: files of no pages alone would
// make a document of none, which pdf-lib saves with a blank page added.
export function canMerge(files) {
  return files.length >= 2 && pageTotal(files) > 0;
}

export function mergeView(files, busy = busyState.busy) {
  let html = toolHeadHtml("merge", "mergeDesc") + dropzoneHtml("dropMany");
  if (files.length === 0) return html;
  const totalPages = pageTotal(files);
  const summary = `<span>${files.length} ${translate("files")} · ${pageCountText(totalPages)}</span>`;
  html += fileRowsHtml(files, { meta: (file) => pageCountText(file.pages) });
  html += barHtml(
    summary,
    `<button class="ghost" data-action="clear">${translate("clear")}</button>` +
      primaryButtonHtml("merge", busyLabel("mergeBtn", busy), !canMerge(files) || busy),
  );
  if (!canMerge(files)) html += `<p class="hint">${translate("mergeNeedTwo")}</p>`;
  return html;
}

// A drop or a pick while an earlier one still loads: its rows come after the
// earlier one's, whichever file would have loaded first.
const takeInTurn = intakesInTurn();
const mergeIntake = { ...pdfIntake, onLoaded: (entry) => mergeFiles.push(entry) };

export async function addMergeFiles(paths) {
  await takeInTurn(paths, mergeIntake);
  busyState.render();
}

// The rows' files read one after another, each as it is asked for.
async function* rowBytes(files) {
  for (const file of files) yield await readFileBytes(file.path);
}

export async function mergeAndSave() {
  if (!canMerge(mergeFiles)) return;
  await saveAs("merged.pdf", async (output) => {
    // Every row is read again before anything is written; the parsing,
    // copying and saving, which can take seconds, run off the page's thread.
    // Each file's bytes are given back as soon as the worker has them.
    await saveBytes(output, await mergePdfBytes(rowBytes([...mergeFiles]), { sent: releaseFileBytes }));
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
