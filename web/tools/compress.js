// The Compress screen: one PDF in, a level chosen, the native engine writes
// the smaller copy where the user saves it.
import {
  baseName,
  busyLabel,
  busyState,
  dropzoneHtml,
  escapeHtml,
  iconSvg,
  invokeCommand,
  loadFileEntry,
  outputFileName,
  pageCountText,
  revealInFolder,
  ServiceError,
  toolHeadHtml,
} from "../assets/helpers.js";
import { getLanguage, translate } from "../i18n/language.js";
import { barHtml, fileCardHtml, primaryButtonHtml } from "../kit/file-rows.js";
import { pdfIntake, pickForIntake, takeFirstFile } from "../kit/intake.js";
import { latestRequests } from "../kit/latest-open.js";
import { saveAs } from "../kit/save-flow.js";

const levelOptions = [
  { id: "light", title: "levelLight", desc: "levelLightDesc" },
  { id: "recommended", title: "levelRecommended", desc: "levelRecommendedDesc" },
  { id: "strong", title: "levelStrong", desc: "levelStrongDesc" },
];

const arrowIcon = "M5 12h14m0 0-5-5m5 5-5 5";
const mebibyte = 1048576;

// The open file ({path, name, pages, size}), the level chosen, and the
// result of the last job ({before, after, images, keptOriginal, output}).
export const compressState = { file: null, level: "recommended", outcome: null };

export function formatSize(bytes, lang = getLanguage()) {
  const locale = lang === "pl" ? "pl-PL" : "en-US";
  const [value, digits, unit] = bytes < mebibyte ? [bytes / 1024, 0, "KB"] : [bytes / mebibyte, 1, "MB"];
  const number = new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(value);
  return `${number} ${unit}`;
}

// The saving in whole percent, halves rounded up; integer arithmetic keeps an
// exact half from landing just below it.
export function savedPercent(before, after) {
  return Math.floor((200 * (before - after) + before) / (2 * before));
}

// `level`: the one the job ran at.
export function resultCardHtml(outcome, level) {
  const saved = outcome.before - outcome.after;
  const pct = savedPercent(outcome.before, outcome.after);
  const neutral = outcome.keptOriginal || pct < 1;
  const badge = neutral ? "" : `<span class="badge-pct">\u2212${pct}%</span>`;
  const message = neutral
    ? translate("alreadySmall")
    : translate("savedSpace").replace("{size}", formatSize(saved));
  const hint = level === "strong" ? "" : `<p class="hint">${translate("compressTryStrong")}</p>`;
  return (
    `<div class="result-card${neutral ? " neutral" : ""}">` +
    `<div class="result-sizes"><span class="size-before">${formatSize(outcome.before)}</span>` +
    `${iconSvg(arrowIcon)}<span class="size-after">${formatSize(outcome.after)}</span>${badge}</div>` +
    `<p>${message}</p>` +
    `<p class="muted">${escapeHtml(baseName(outcome.output))}</p>` +
    `<div class="bar"><button class="ghost" data-action="again">${translate("compressAnother")}</button>` +
    `<span class="spacer"></span>` +
    `<button class="primary" data-action="reveal">${translate("showInFolder")}</button></div>` +
    `</div>` +
    hint
  );
}

function levelOptionHtml(option, level) {
  const on = option.id === level;
  const tag = option.id === "recommended" ? ` <span class="tag">${translate("tagBest")}</span>` : "";
  return (
    `<label class="option${on ? " on" : ""}">` +
    `<input type="radio" name="level" value="${option.id}"${on ? " checked" : ""}>` +
    `<span class="option-body"><span class="option-title"><strong>${translate(option.title)}</strong>${tag}</span>` +
    `<span class="option-desc">${translate(option.desc)}</span></span></label>`
  );
}

function readyViewHtml(state, busy) {
  const { file, level } = state;
  return (
    fileCardHtml(file, `${pageCountText(file.pages)} · ${formatSize(file.size)}`) +
    `<div class="options">${levelOptions.map((option) => levelOptionHtml(option, level)).join("")}</div>` +
    barHtml("", primaryButtonHtml("compress", busyLabel("compressBtn", busy), busy))
  );
}

export function compressView(state = compressState, busy = busyState.busy) {
  const head = toolHeadHtml("compress", "compressDesc");
  if (!state.file) return head + dropzoneHtml("dropOne");
  if (state.outcome) return head + resultCardHtml(state.outcome, state.level);
  return head + readyViewHtml(state, busy);
}

// The entry with the file's size, or null (refused, failed, or overtaken by
// a later open, which then shows nothing of this one).
async function loadCompressEntry(path, stillLatest) {
  const entry = await loadFileEntry(path, stillLatest);
  if (!entry || !stillLatest()) return null;
  try {
    return { ...entry, size: await invokeCommand("file_size", { path }) };
  } catch (error) {
    if (stillLatest()) console.error("file_size failed:", error);
    return null;
  }
}

// Of opens that overlap, the one asked for last is shown, whichever load
// ends first.
const compressIntake = { ...pdfIntake, load: loadCompressEntry, beginOpen: latestRequests() };

async function openCompressFile(path) {
  const file = await takeFirstFile([path], compressIntake);
  if (file) {
    compressState.file = file;
    compressState.outcome = null;
  }
  busyState.render();
}

async function compressAndSave() {
  // The file as it was when the user asked, so the proposed name and the
  // input cannot disagree if another file opens while the dialog is up.
  const file = compressState.file;
  await saveAs(outputFileName(file.path, "_compressed.pdf"), async (output) => {
    // The level the job runs at: the radios are held to it while it runs.
    const level = compressState.level;
    let result;
    try {
      result = await invokeCommand("compress_pdf", { input: file.path, output, level });
    } catch (error) {
      if (String(error?.message ?? error).includes("encrypted")) {
        throw new ServiceError(translate("errEncrypted"));
      }
      throw error;
    }
    compressState.outcome = { ...result, output };
  });
}

async function action(name) {
  if (name === "pick") {
    const [path] = await pickForIntake(pdfIntake, false);
    if (path) await openCompressFile(path);
  } else if (name === "compress") {
    if (compressState.file) await compressAndSave();
  } else if (name === "reveal") {
    if (compressState.outcome) {
      await revealInFolder(compressState.outcome.output).catch((error) => console.error("reveal failed:", error));
    }
  } else if (name === "again") {
    compressState.file = null;
    compressState.outcome = null;
    busyState.render();
  }
}

// The level changes only before a job starts; while one runs, a click on
// another radio is undone by drawing the radios again.
function change(element) {
  if (element.name !== "level") return;
  if (!busyState.busy) compressState.level = element.value;
  busyState.render();
}

export const compressTool = {
  id: "compress",
  icon: "M12 3v7m0 0-3-3m3 3 3-3M12 21v-7m0 0-3 3m3-3 3 3M4 12h16",
  ready: true,
  render: () => compressView(compressState),
  action,
  change,
  drop: (paths) => openCompressFile(paths[0]),
};
