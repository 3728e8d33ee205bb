// The split tool: one PDF, and either a selection of its pages saved as one
// new PDF (a page range, or a custom list such as "1-3, 5, 8-"), or every
// page written to a file of its own in a chosen folder.
import {
  busyLabel,
  busyState,
  dropzoneHtml,
  escapeHtml,
  fitFileName,
  joinPath,
  loadFileEntry,
  pageCountText,
  queryElement,
  outputFileName,
  readingFileBytes,
  releaseFileBytes,
  saveBytes,
  showToast,
  stemName,
  toolHeadHtml,
} from "../assets/helpers.js";
import { openPageSource } from "../assets/pdf-parse.js";
import { translate } from "../i18n/language.js";
import { barHtml, fileCardHtml, primaryButtonHtml } from "../kit/file-rows.js";
import { pdfIntake, pickForIntake, takeFirstFile } from "../kit/intake.js";
import { latestRequests } from "../kit/latest-open.js";
import { saveAs, saveIntoFolder } from "../kit/save-flow.js";

// The field texts are kept exactly as typed and judged when a selection is
// made from them.
export const splitState = { splitFile: null, splitMode: "fromto", splitFrom: "1", splitTo: "1", splitRange: "" };

const previewLimit = 12;
const singlePage = /^[0-9]+$/;
const pageRange = /^([0-9]*)\s*-\s*([0-9]*)$/;

// The custom page list as 0-based indices in the order written, repetitions
// kept; null when any piece is malformed or reaches outside 1..pageCount
// (nothing is clipped).
export function parsePageRanges(text, pageCount) {
  const pieces = String(text)
    .split(/[,;]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
  if (pieces.length === 0) return null;
  const indices = [];
  for (const piece of pieces) {
    let first;
    let last;
    if (singlePage.test(piece)) {
      first = last = Number(piece);
    } else {
      const match = pageRange.exec(piece);
      if (!match || (match[1] === "" && match[2] === "")) return null;
      first = match[1] === "" ? 1 : Number(match[1]);
      last = match[2] === "" ? pageCount : Number(match[2]);
    }
    if (first < 1 || last > pageCount || first > last) return null;
    for (let page = first; page <= last; page += 1) indices.push(page - 1);
  }
  return indices;
}

// The pages two number fields select, ascending; null unless both are whole
// numbers with 1 <= from <= to <= pageCount. An empty field counts as 0.
export function fromToPages(fromText, toText, pageCount) {
  const from = Number(fromText);
  const to = Number(toText);
  if (!Number.isInteger(from) || !Number.isInteger(to) || from < 1 || from > to || to > pageCount) return null;
  return Array.from({ length: to - from + 1 }, (_, i) => from - 1 + i);
}

export function selectedSplitPages(state = splitState) {
  const file = state.splitFile;
  if (!file) return null;
  if (state.splitMode === "custom") return parsePageRanges(state.splitRange, file.pages);
  return fromToPages(state.splitFrom, state.splitTo, file.pages);
}

export function rangePreviewHtml(state = splitState) {
  const file = state.splitFile;
  if (!file) return "";
  if (state.splitMode === "custom" && state.splitRange.trim() === "") return translate("rangeHelp");
  const pages = selectedSplitPages(state);
  if (!pages) return `<span class="bad">${translate("errRange")} (1\u2013${file.pages})</span>`;
  const listed = pages.slice(0, previewLimit).map((index) => index + 1).join(", ");
  const more = pages.length > previewLimit ? ", \u2026" : "";
  return `<span class="good">${translate("rangeWillSave").replace("{n}", pages.length)}: ${listed}${more}</span>`;
}

export function modeRadioHtml(mode, state = splitState) {
  const checked = state.splitMode === mode ? " checked" : "";
  return `<input type="radio" name="mode" value="${mode}"${checked}>`;
}

function modeCardHtml(mode, titleKey, desc, extra, state) {
  const on = state.splitMode === mode ? " on" : "";
  return (
    `<label class="option${on}">${modeRadioHtml(mode, state)}` +
    `<span class="option-body"><span class="option-title"><strong>${translate(titleKey)}</strong></span>` +
    `<span class="option-desc">${desc}</span>${extra}</span></label>`
  );
}

function previewLineHtml(state) {
  return `<div class="range-preview">${rangePreviewHtml(state)}</div>`;
}

function fromToHtml(state) {
  const { splitFile: file, splitMode: mode } = state;
  const disabled = mode === "fromto" ? "" : " disabled";
  const field = (id, value) =>
    `<input type="number" id="${id}" min="1" max="${file.pages}" value="${escapeHtml(value)}"${disabled}>`;
  const row =
    `<span class="fromto"><span>${translate("fromPage")}</span>${field("from", state.splitFrom)}` +
    `<span>${translate("toPage")}</span>${field("to", state.splitTo)}</span>`;
  return row + (mode === "fromto" ? previewLineHtml(state) : "");
}

function customHtml(state) {
  if (state.splitMode !== "custom") return "";
  return (
    `<input type="text" id="range" placeholder="${translate("rangePlaceholder")}" ` +
    `value="${escapeHtml(state.splitRange)}">` +
    previewLineHtml(state)
  );
}

export function splitView(state = splitState, busy = busyState.busy) {
  const head = toolHeadHtml("split", "splitDesc");
  const file = state.splitFile;
  if (!file) return head + dropzoneHtml("dropOne");
  const eachDesc = translate("modeEachDesc").replace("{n}", file.pages);
  return (
    head +
    fileCardHtml(file, pageCountText(file.pages)) +
    `<div class="options">` +
    modeCardHtml("fromto", "modeFromTo", translate("modeFromToDesc"), fromToHtml(state), state) +
    modeCardHtml("custom", "modeCustom", translate("modeCustomDesc"), customHtml(state), state) +
    modeCardHtml("each", "modeEach", eachDesc, "", state) +
    `</div>` +
    barHtml("", primaryButtonHtml("split", busyLabel("splitBtn", busy), busy))
  );
}

// Of opens that overlap, the one asked for last is shown, whichever load ends
// first; an overtaken one ends at once (its bytes dropped, its count ended)
// and shows nothing, and its entry holds no document, so it has nothing to
// give back. The entry keeps the bytes it read, and a split works from them:
// reading a large file again meant a second array of its size, which the
// page's thread zero-filled before the read, holding the window for up to
// two seconds when it came from memory the first array had left.
const splitIntake = {
  ...pdfIntake,
  load: (path, stillLatest) => loadFileEntry(path, stillLatest, { keepBytes: true }),
  beginOpen: latestRequests(),
  release: (entry) => releaseFileBytes(entry.bytes),
};

export async function openSplitFile(path) {
  const entry = await takeFirstFile([path], splitIntake);
  if (!entry) return;
  const replaced = splitState.splitFile;
  Object.assign(splitState, { splitFile: entry, splitFrom: "1", splitTo: String(entry.pages), splitRange: "" });
  releaseFileBytes(replaced?.bytes);
  busyState.render();
}

// The name of page `index` (0-based) among `pageCount` pages, its number
// padded to as many digits as the count has; a long stem is cut to fit.
export function pageFileName(stem, index, pageCount) {
  return fitFileName(stem, `_page_${String(index + 1).padStart(String(pageCount).length, "0")}.pdf`);
}

// The bytes opened, parsed in the worker for as long as `use` runs; the
// copying and saving run there too, so the window keeps painting.
async function withSource(file, use) {
  // A file opened meanwhile gives these bytes back only once the worker has its copy.
  const source = await readingFileBytes(file.bytes, () => openPageSource(file.bytes, { kept: true }));
  try {
    return await use(source);
  } finally {
    await source.close();
  }
}

async function saveSelection(file) {
  const pages = selectedSplitPages();
  if (!pages) {
    showToast(translate("errRange"), "error");
    return;
  }
  await saveAs(outputFileName(file.path, "_pages.pdf"), async (output) => {
    await saveBytes(output, await withSource(file, (source) => source.pagesOf(pages)));
  });
}

// How many page files the worker may have made ahead of the one being
// written: it copies the next pages while the writes are under way, and a
// page's bytes wait at most that long.
const pagesAhead = 4;
// How many page files may be on their way to the disk at once. Each write
// waits for the disk to confirm its bytes; a few under way together are
// confirmed together, in about the time one alone takes.
const writesAtOnce = 3;

// Writes `count` files in index order, `writesAtOnce` of them at a time at
// most; `make(index)` gives file `index`'s path and a promise of its bytes,
// and is called in index order. Once a write fails no further one starts;
// the first failure in index order is thrown when every write begun has
// ended, so nothing is still writing when it is reported.
export async function writeInOrder(count, make, write = (path, bytes) => saveBytes(path, bytes, false)) {
  const writing = [];
  let failed = null;
  const noteFailure = (index) => (error) => {
    if (!failed || index < failed.index) failed = { index, error };
  };
  for (let index = 0; index < count && !failed; index += 1) {
    const { path, bytes } = make(index);
    let ready;
    try {
      ready = await bytes;
    } catch (error) {
      noteFailure(index)(error);
      break;
    }
    if (failed) break;
    writing.push(write(path, ready).catch(noteFailure(index)));
    if (writing.length >= writesAtOnce) await writing.shift();
  }
  await Promise.all(writing);
  if (failed) throw failed.error;
}

async function saveEveryPage(file) {
  // A file of no pages has none to write: refused like an empty selection,
  // before any dialog.
  if (file.pages === 0) {
    showToast(translate("errRange"), "error");
    return;
  }
  await saveIntoFolder(async (folder) => {
    const stem = stemName(file.path);
    const pathOf = (index) => joinPath(folder, pageFileName(stem, index, file.pages));
    await withSource(file, async (source) => {
      const made = [];
      const makePage = (index) => {
        if (index >= file.pages) return;
        made[index] = source.pageFile(index);
        // Should a write fail, the pages made ahead are dropped unread.
        made[index].catch(() => {});
      };
      for (let index = 0; index < pagesAhead; index += 1) makePage(index);
      await writeInOrder(file.pages, (index) => {
        const bytes = made[index];
        made[index] = null;
        makePage(index + pagesAhead);
        return { path: pathOf(index), bytes };
      });
    });
    showToast(translate("savedMany").replace("{n}", file.pages), "ok", pathOf(file.pages - 1));
  });
}

export async function splitAndSave() {
  // The file as it was when the user asked, should another open meanwhile.
  const file = splitState.splitFile;
  if (!file) return;
  if (splitState.splitMode === "each") await saveEveryPage(file);
  else await saveSelection(file);
}

async function action(name) {
  if (name === "pick") {
    const [path] = await pickForIntake(pdfIntake, false);
    if (path) await openSplitFile(path);
  } else if (name === "split") {
    await splitAndSave();
  }
}

function change(element) {
  if (element.name !== "mode") return;
  splitState.splitMode = element.value;
  busyState.render();
  queryElement(splitState.splitMode === "custom" ? "#range" : "#from")?.focus();
}

const fieldKeys = { from: "splitFrom", to: "splitTo", range: "splitRange" };

function input(element) {
  const key = fieldKeys[element.id];
  if (!key) return;
  splitState[key] = element.value;
  const line = queryElement(".option.on .range-preview");
  if (line) line.innerHTML = rangePreviewHtml();
}

export const splitTool = {
  id: "split",
  icon: "M6 4h12v16H6zM3 12h18",
  ready: true,
  render: () => splitView(splitState),
  action,
  change,
  input,
  drop: (paths) => openSplitFile(paths[0]),
};
