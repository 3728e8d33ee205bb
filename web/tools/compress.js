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
  pageCountText,
  revealInFolder,
  ServiceError,
  stemName,
  toolHeadHtml,
} from "../assets/helpers.js";
import { getLanguage, translate } from "../i18n/language.js";
import { barHtml, fileCardHtml, primaryButtonHtml } from "../kit/file-rows.js";
import { pdfIntake, pickForIntake, takeFirstFile } from "../kit/intake.js";
import { saveAs } from "../kit/save-flow.js";

const levelOptions = [
  { id: "light", title: "levelLight", desc: "levelLightDesc" },
  { id: "recommended", title: "levelRecommended", desc: "levelRecommendedDesc" },
  { id: "strong", title: "levelStrong", desc: "levelStrongDesc" },
];

const arrowIcon = "M5 12h14m0 0-5-5m5 5-5 5";
const mebibyte = 1048576;

let compressFile = null;
let selectedLevel = "recommended";
let compressOutcome = null;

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

export function resultCardHtml(outcome) {
  const saved = outcome.before - outcome.after;
  const pct = savedPercent(outcome.before, outcome.after);
  const neutral = outcome.keptOriginal || pct < 1;
  const badge = neutral ? "" : `<span class="badge-pct">\u2212${pct}%</span>`;
  const message = neutral
    ? translate("alreadySmall")
    : translate("savedSpace").replace("{size}", formatSize(saved));
  const hint = selectedLevel === "strong" ? "" : `<p class="hint">${translate("compressTryStrong")}</p>`;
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

function levelOptionHtml(option) {
  const on = option.id === selectedLevel;
  const tag = option.id === "recommended" ? ` <span class="tag">${translate("tagBest")}</span>` : "";
  return (
    `<label class="option${on ? " on" : ""}">` +
    `<input type="radio" name="level" value="${option.id}"${on ? " checked" : ""}>` +
    `<span class="option-body"><span class="option-title"><strong>${translate(option.title)}</strong>${tag}</span>` +
    `<span class="option-desc">${translate(option.desc)}</span></span></label>`
  );
}

function readyViewHtml(file) {
  return (
    fileCardHtml(file, `${pageCountText(file.pages)} · ${formatSize(file.size)}`) +
    `<div class="options">${levelOptions.map(levelOptionHtml).join("")}</div>` +
    barHtml("", primaryButtonHtml("compress", busyLabel("compressBtn"), busyState.busy))
  );
}

function render() {
  const head = toolHeadHtml("compress", "compressDesc");
  if (!compressFile) return head + dropzoneHtml("dropOne");
  if (compressOutcome) return head + resultCardHtml(compressOutcome);
  return head + readyViewHtml(compressFile);
}

async function openCompressFile(path) {
  const entry = await takeFirstFile([path], pdfIntake);
  if (entry) {
    let size;
    try {
      size = await invokeCommand("file_size", { path });
    } catch (error) {
      console.error("file_size failed:", error);
      return;
    }
    compressFile = { ...entry, size };
    compressOutcome = null;
  }
  busyState.render();
}

async function compressAndSave() {
  // The file as it was when the user asked, so the proposed name and the
  // input cannot disagree if another file opens while the dialog is up.
  const file = compressFile;
  await saveAs(`${stemName(file.path)}_compressed.pdf`, async (output) => {
    // The level the job runs at: the radios are held to it while it runs.
    const level = selectedLevel;
    let result;
    try {
      result = await invokeCommand("compress_pdf", { input: file.path, output, level });
    } catch (error) {
      if (String(error?.message ?? error).includes("encrypted")) {
        throw new ServiceError(translate("errEncrypted"));
      }
      throw error;
    }
    compressOutcome = { ...result, output };
  });
}

async function action(name) {
  if (name === "pick") {
    const [path] = await pickForIntake(pdfIntake, false);
    if (path) await openCompressFile(path);
  } else if (name === "compress") {
    if (compressFile) await compressAndSave();
  } else if (name === "reveal") {
    if (compressOutcome) {
      await revealInFolder(compressOutcome.output).catch((error) => console.error("reveal failed:", error));
    }
  } else if (name === "again") {
    compressFile = null;
    compressOutcome = null;
    busyState.render();
  }
}

// The level changes only before a job starts; while one runs, a click on
// another radio is undone by drawing the radios again.
function change(element) {
  if (element.name !== "level") return;
  if (!busyState.busy) selectedLevel = element.value;
  busyState.render();
}

export const compressTool = {
  id: "compress",
  icon: "M12 3v7m0 0-3-3m3 3 3-3M12 21v-7m0 0-3 3m3-3 3 3M4 12h16",
  ready: true,
  render,
  action,
  change,
  drop: (paths) => openCompressFile(paths[0]),
};
