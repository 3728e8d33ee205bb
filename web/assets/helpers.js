// What every tool shares: markup snippets, path and type tests, opening and
// saving PDFs, the file dialogs, the toast and the busy runner. Every call to
// the native side goes through this module.
import * as shell from "./shell.js";
import { countKeptPdfPages, countPdfPages, parsePdf } from "./pdf-parse.js";
import { connectWorker, startWorker } from "./worker-channel.js";
import { translate } from "../i18n/language.js";

// The one Busy state of the front end; the frame puts its renderApp into
// `render` once it has loaded.
export const busyState = { busy: false, render: () => {} };

export const iconPaths = {
  up: "M12 19V5m0 0-6 6m6-6 6 6",
  down: "M12 5v14m0 0-6-6m6 6 6-6",
  remove: "M6 6l12 12M18 6 6 18",
  rotateLeft: "M4 12a8 8 0 1 0 2.3-5.7M4 4v4h4",
  rotateRight: "M20 12a8 8 0 1 1-2.3-5.7M20 4v4h-4",
  trash: "M5 7h14M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  upload: "M12 16V4m0 0-4 4m4-4 4 4M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3",
};

export const imageExtensions = ["jpg", "jpeg", "png", "webp", "gif", "bmp"];

const pdfFilter = { name: "PDF", extensions: ["pdf"] };
const toastDuration = 6000;
// The toast's distance from the window's bottom and right edges, and the
// space it keeps above a bar it is raised over.
const toastInset = 22;
const toastGap = 12;
let toastTimer = null;

// ---- markup ----

export function queryElement(selector) {
  return document.querySelector(selector);
}

const htmlEscapes = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => htmlEscapes[c]);
}

export function iconSvg(pathData) {
  return `<svg viewBox="0 0 24 24" aria-hidden="true"><path d="${pathData}"/></svg>`;
}

export function dropzoneHtml(key) {
  return (
    `<div class="dropzone" data-action="pick">${iconSvg(iconPaths.upload)}` +
    `<strong>${translate(key)}</strong><span>${translate("orClick")}</span></div>`
  );
}

function rowButton(classes, action, index, titleKey, icon, disabled) {
  return (
    `<button class="${classes}" data-action="${action}" data-i="${index}" title="${translate(titleKey)}"` +
    `${disabled ? " disabled" : ""}>${iconSvg(icon)}</button>`
  );
}

export function fileActionsHtml(index, count) {
  return (
    `<span class="file-actions">` +
    rowButton("icon", "up", index, "moveUp", iconPaths.up, index === 0) +
    rowButton("icon", "down", index, "moveDown", iconPaths.down, index === count - 1) +
    rowButton("icon danger", "remove", index, "remove", iconPaths.remove, false) +
    `</span>`
  );
}

export function pageCountText(count) {
  return `${count} ${translate(count === 1 ? "pageOne" : "pagesShort")}`;
}

export function busyLabel(key, busy = busyState.busy) {
  return translate(busy ? "working" : key);
}

export function toolHeadHtml(id, descKey) {
  const desc = descKey ? `<p>${translate(descKey)}</p>` : "";
  return `<header class="tool-head"><h1>${translate(`tool_${id}`)}</h1>${desc}</header>`;
}

export function comingSoonTool(id, icon) {
  return {
    id,
    icon,
    ready: false,
    render: () =>
      toolHeadHtml(id) +
      `<div class="soon-card"><strong>${translate("soonTitle")}</strong><p>${translate("soonDesc")}</p></div>`,
  };
}

// ---- paths and types (by name only) ----

export function baseName(path) {
  return String(path).split(/[\\/]/).pop();
}

export function stemName(path) {
  return baseName(path).replace(/\.[^.]+$/, "");
}

// The longest file name the file systems we write to take, in bytes of UTF-8.
export const maxFileNameBytes = 255;

function utf8Length(codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  return codePoint < 0x10000 ? 3 : 4;
}

// `stem` followed by `suffix`, the stem cut short where the whole would pass
// `limit` bytes of UTF-8; the cut falls between characters, never inside
// one, and the suffix is kept whole.
export function fitFileName(stem, suffix, limit = maxFileNameBytes) {
  let room = limit;
  for (const character of suffix) room -= utf8Length(character.codePointAt(0));
  let kept = "";
  for (const character of stem) {
    room -= utf8Length(character.codePointAt(0));
    if (room < 0) break;
    kept += character;
  }
  return kept + suffix;
}

// The name proposed for what a tool makes of `path`: its stem, then `suffix`.
export function outputFileName(path, suffix) {
  return fitFileName(stemName(path), suffix);
}

export function joinPath(folder, name) {
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

export function isPdfPath(path) {
  return String(path).toLowerCase().endsWith(".pdf");
}

export function ensurePdfExtension(path) {
  return isPdfPath(path) ? path : `${path}.pdf`;
}

export function isImagePath(path) {
  const lower = String(path).toLowerCase();
  return imageExtensions.some((ext) => lower.endsWith(`.${ext}`));
}

// ---- the native side ----

// A failure the native side reported as a text: shown as that text alone.
export class ServiceError extends Error {
  constructor(text) {
    super(text);
    this.name = "ServiceError";
  }
}

async function native(call) {
  try {
    return await call();
  } catch (error) {
    throw new ServiceError(error instanceof Error ? error.message : String(error));
  }
}

export function invokeCommand(name, args) {
  return native(() => shell.invoke(name, args));
}

export function revealInFolder(path) {
  return native(() => shell.revealItemInDir(path));
}

// Files dragged onto the window: handler({ type, paths }) with type "enter",
// "over", "drop" or "leave".
export function listenForDrops(handler) {
  return shell.onDragDrop(handler);
}

export function errorText(error) {
  if (error instanceof ServiceError) return error.message;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

// ---- opens that a later one overtakes ----

// A tool's opens are requests of its `latestRequests()` (web/kit/latest-open.js):
// `stillWanted()` answers whether no later open has begun, and
// `stillWanted.signal` is aborted when one does.

// The rejection of a wait that an open stopped because it was overtaken: the
// open says nothing of it.
export class OvertakenError extends Error {
  constructor() {
    super("a later open overtook this one");
    this.name = "OvertakenError";
  }
}

export const isOvertaken = (error) => error instanceof OvertakenError;

// Calls `end` once, as soon as the request is overtaken (at once when it
// already is). A request without a signal (a plain `() => true`) is never
// overtaken.
export function whenOvertaken(stillWanted, end) {
  const signal = stillWanted.signal;
  if (!signal) return;
  if (signal.aborted) end();
  else signal.addEventListener("abort", () => end(), { once: true });
}

// `promise`, unless the request is overtaken first: then an OvertakenError
// at that moment, and whatever `promise` brings later is dropped, so the
// waiting load lets go of what it holds right away (a file's bytes arriving
// from the shell for an overtaken open are never kept).
export function unlessOvertaken(promise, stillWanted) {
  const signal = stillWanted.signal;
  if (!signal) return promise;
  return new Promise((resolve, reject) => {
    const overtaken = () => reject(new OvertakenError());
    if (signal.aborted) {
      overtaken();
      promise.catch(() => {});
      return;
    }
    signal.addEventListener("abort", overtaken, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener("abort", overtaken));
  });
}

// ---- giving a file's bytes back ----

// The memory of bytes the shell read stays resident after they are dropped
// until the page's collector runs, which can be minutes: a 600 MB file
// dropped five times over would be held five times. So bytes that nothing
// will read again are given back to the system at once (they read as zeros
// from then on). Bytes a save or other work still reads (`readingFileBytes`)
// are given back once the last of it is done.
const bytesInUse = new Map(); // bytes → { readers, letGo }

export function releaseFileBytes(bytes) {
  if (!bytes) return;
  const use = bytesInUse.get(bytes);
  if (use) use.letGo = true;
  else shell.releaseFileBytes(bytes);
}

// `work()`, with `bytes` kept whole until it has ended.
export async function readingFileBytes(bytes, work) {
  if (!bytes) return work();
  const use = bytesInUse.get(bytes) ?? { readers: 0, letGo: false };
  use.readers += 1;
  bytesInUse.set(bytes, use);
  try {
    return await work();
  } finally {
    use.readers -= 1;
    if (use.readers === 0) {
      bytesInUse.delete(bytes);
      if (use.letGo) shell.releaseFileBytes(bytes);
    }
  }
}

// ---- documents ----

export async function loadPdf(path) {
  return parsePdf(await native(() => shell.readFile(path)));
}

// The whole file, for a tool that keeps the bytes it opened (it saves from
// them, not from the file as it is by then). Given an open's `stillWanted`
// (or any `{ signal }`), the shell stops reading when the open is overtaken.
export function readFileBytes(path, { signal } = {}) {
  return native(() => shell.readFile(path, { signal }));
}

// The page count of an open that a later one may overtake (`stillWanted`
// from a tool's `latestRequests()`). pdf-lib holds the worker it parses in
// until the whole file is parsed, seconds for a large one, so such a count
// runs in a counting worker of its own, which is ended the moment its open
// is overtaken, with the copy of the file it was handed; the background
// worker, which other tools' work shares, is never ended that way. A
// counting worker that finished is kept for the next count. The bytes are
// handed over, and the caller must not use them afterwards; with `kept`
// they stay the caller's, and the counting worker gets them in pieces
// (countKeptPdfPages), so the page's thread never copies the whole file.
let spareCounter = null;

function startCounter() {
  const counter = { worker: startWorker(), failed: false };
  counter.channel = connectWorker(counter.worker, "page counter", () => {
    counter.failed = true;
    if (spareCounter === counter) spareCounter = null;
  });
  return counter;
}

// A counting worker starts loading its script ahead (a few tenths of a
// second): when a tool that opens files is shown, and at the latest at the
// pick or drop, while the shell reads the file.
export function prepareOpenCount() {
  if (typeof Worker !== "undefined") spareCounter ??= startCounter();
}

// A counting worker that took a large file keeps its copy until its collector
// runs, which in a worker left idle can be minutes: such a worker is ended
// once it has answered, rather than kept for the next count.
export const largeCountedFile = 32 * 1024 * 1024;

export function countPagesOfOpen(bytes, stillWanted, { kept = false } = {}) {
  if (!stillWanted()) return Promise.reject(new OvertakenError());
  const length = bytes.byteLength;
  if (typeof Worker === "undefined" || !stillWanted.signal) {
    return unlessOvertaken(kept ? countKeptPdfPages(bytes) : countPdfPages(bytes), stillWanted);
  }
  const counter = spareCounter ?? startCounter();
  spareCounter = null;
  let ended = false;
  whenOvertaken(stillWanted, () => {
    if (ended) return;
    ended = true;
    // No further piece of the bytes is cut for it.
    counter.channel.end();
    // The open that overtook this one counts next.
    prepareOpenCount();
  });
  const counting = kept
    ? countKeptPdfPages(bytes, { request: counter.channel.request, signal: stillWanted.signal })
    : counter.channel.request("count", [bytes], [bytes.buffer]);
  const counted = counting.finally(() => {
    if (ended) return;
    ended = true;
    if (counter.failed || spareCounter || length > largeCountedFile) counter.channel.end();
    else spareCounter = counter;
  });
  return unlessOvertaken(counted, stillWanted);
}

// The entry holds no document, so the parse that counts the pages runs off
// the page's thread. An open that a later one overtook (`stillWanted`
// answers false) ends at once: the bytes arriving for it are dropped, its
// count is ended, and it shows nothing, not even its own failure. The bytes
// are given back once the count has them or is ended, unless `keepBytes`:
// then an entry loaded holds them (`bytes`), for a tool that works from them
// later rather than reading the file again, and gives them back itself.
export async function loadFileEntry(path, stillWanted = () => true, { keepBytes = false } = {}) {
  let bytes = null;
  let kept = false;
  try {
    if (stillWanted.signal) prepareOpenCount();
    bytes = await unlessOvertaken(readFileBytes(path, stillWanted), stillWanted);
    if (!stillWanted()) return null;
    const pages = await countPagesOfOpen(bytes, stillWanted, { kept: keepBytes });
    if (!keepBytes) return { path, name: baseName(path), pages };
    kept = true;
    return { path, name: baseName(path), pages, bytes };
  } catch (error) {
    if (!isOvertaken(error) && stillWanted()) showLoadError(path, error);
    return null;
  } finally {
    if (!kept) releaseFileBytes(bytes);
  }
}

export function showLoadError(path, error) {
  const encrypted = String(error?.message ?? error).toLowerCase().includes("encrypt");
  showToast(`${translate(encrypted ? "errEncrypted" : "errRead")}: ${baseName(path)}`, "error");
}

export async function savePdf(path, doc, notify = true) {
  await saveBytes(path, await doc.save(), notify);
}

// A document already serialised (in the worker): written whole, then the toast.
export async function saveBytes(path, bytes, notify = true) {
  await native(() => shell.writeFile(path, bytes));
  if (notify) showToast(`${translate("saved")}: ${baseName(path)}`, "ok", path);
}

// ---- dialogs ----

export async function pickFiles(kind, multiple) {
  const filter =
    kind === "pdf" ? pdfFilter : { name: translate("imagesFilter"), extensions: imageExtensions };
  const chosen = await native(() => shell.openDialog({ multiple, directory: false, filters: [filter] }));
  if (chosen == null) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}

export async function pickFolder() {
  const chosen = await native(() => shell.openDialog({ multiple: false, directory: true }));
  return chosen ?? null;
}

export async function pickSavePath(proposedName) {
  const chosen = await native(() => shell.saveDialog({ defaultPath: proposedName, filters: [pdfFilter] }));
  return chosen == null ? null : ensurePdfExtension(chosen);
}

// ---- feedback ----

export function showToast(text, kind = "ok", path) {
  const toast = queryElement("#toast");
  toast.className = `toast ${kind}`;
  toast.innerHTML = `<span>${escapeHtml(text)}</span>`;
  if (path) {
    const link = document.createElement("button");
    link.className = "link";
    link.textContent = translate("showInFolder");
    link.addEventListener("click", () => {
      revealInFolder(path).catch((error) => console.warn("reveal failed:", error));
    });
    toast.append(link);
  }
  keepToastClear();
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toast.classList.add("hidden"), toastDuration);
}

// The toast stays in the bottom-right corner unless a bar of the main view
// lies there (a sticky save bar, a list's bar scrolled to the bottom): then
// it is raised above that bar, so a click meant for the tool's button never
// lands on the toast. Run again whenever the view is drawn, scrolled or
// resized.
export function keepToastClear() {
  const toast = queryElement("#toast");
  if (!toast || toast.classList.contains("hidden")) return;
  const { left, right, height } = toast.getBoundingClientRect();
  const bars = [...document.querySelectorAll("#main .bar")]
    .map((bar) => bar.getBoundingClientRect())
    .filter((bar) => bar.height > 0 && bar.left < right && bar.right > left)
    .sort((a, b) => b.bottom - a.bottom);
  // Window coordinates of the toast's lower edge, from the lowest bar up.
  let lowerEdge = globalThis.innerHeight - toastInset;
  for (const bar of bars) {
    if (bar.top < lowerEdge && bar.bottom > lowerEdge - height) lowerEdge = bar.top - toastGap;
  }
  const bottom = `${globalThis.innerHeight - lowerEdge}px`;
  if (toast.style.bottom !== bottom) toast.style.bottom = bottom;
}

export async function runBusy(operation) {
  if (busyState.busy) return;
  busyState.busy = true;
  busyState.render();
  try {
    await operation();
  } catch (error) {
    console.error(error);
    showToast(`${translate("errGeneric")}: ${errorText(error)}`, "error");
  } finally {
    busyState.busy = false;
    busyState.render();
  }
}

export function applyListAction(list, action, index, onRemove) {
  if (!Number.isInteger(index) || index < 0 || index >= list.length) return false;
  if (action === "up" && index > 0) {
    [list[index - 1], list[index]] = [list[index], list[index - 1]];
    return true;
  }
  if (action === "down" && index < list.length - 1) {
    [list[index], list[index + 1]] = [list[index + 1], list[index]];
    return true;
  }
  if (action === "remove") {
    const [removed] = list.splice(index, 1);
    onRemove?.(removed);
    return true;
  }
  return false;
}
