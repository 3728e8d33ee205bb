// Signatures for the Sign tool: drawn on a pad in the new-signature dialog or
// taken from a photo of a handwritten one. Either way a signature ends as a
// PNG cropped to its ink, transparent where there is no ink. The saved ones
// outlive the run in local storage (the six newest).
import {
  baseName,
  busyState,
  escapeHtml,
  iconPaths,
  iconSvg,
  isImagePath,
  pickFiles,
  readFileBytes,
  showToast,
} from "../assets/helpers.js";
import { translate } from "../i18n/language.js";

export const storageKey = "vellomar.signatures";
export const maxSavedSignatures = 6;
export const penColors = ["#111827", "#1d3fbf", "#0b6e4f"];

const inkAlphaThreshold = 8;
const cropMargin = 6;
const drawnWidthBound = 900;
const photoWidthBound = 1600;
const lineWidth = 2.8;

// Kept for the run, never stored.
export const signatureState = {
  signatureModal: null, // null, "draw" or "upload"
  activePad: null,
  penColor: penColors[0],
};

// What to do with a signature once it is saved (the Sign tool places it on
// the page in view when a file is open).
let afterSignatureAdded = () => {};

export function onSignatureAdded(handler) {
  afterSignatureAdded = handler;
}

// ---- the saved list and its stored copy ----

const pngDataUrlStart = "data:image/png;base64,";

// What the stored copy holds is anybody's: an entry counts only when it can
// be shown, deleted, placed and stamped as a signature this tool made: a text
// id, a PNG data URL, and a size in whole pixels.
export function isUsableSignature(entry) {
  const pixels = (n) => Number.isInteger(n) && n > 0;
  return (
    typeof entry?.id === "string" &&
    entry.id !== "" &&
    typeof entry.dataUrl === "string" &&
    entry.dataUrl.startsWith(pngDataUrlStart) &&
    pixels(entry.w) &&
    pixels(entry.h)
  );
}

// Storage itself may be out of reach (its getter throws), so it is looked up
// inside the guard too.
export function loadSavedSignatures(storage) {
  try {
    const text = (storage ?? globalThis.localStorage).getItem(storageKey);
    if (text == null) return [];
    const value = JSON.parse(text);
    return Array.isArray(value) ? value.filter(isUsableSignature) : [];
  } catch {
    return [];
  }
}

export function storeSavedSignatures(list, storage) {
  try {
    (storage ?? globalThis.localStorage).setItem(storageKey, JSON.stringify(list.slice(0, maxSavedSignatures)));
  } catch {
    // Storage full or not available: the signature lives for this run only.
  }
}

// Newest first. Read from storage on first use (the front end's script also
// runs as a worker, which has no storage, so nothing is read at load time).
let savedList = null;

export function savedSignatures() {
  savedList ??= loadSavedSignatures();
  return savedList;
}

export function findSavedSignature(id) {
  return savedSignatures().find((signature) => signature?.id === id) ?? null;
}

// ---- cropping to the ink ----

// The smallest rectangle (edges inclusive) holding every pixel whose alpha
// exceeds the threshold, or null when there is none. `data` is RGBA.
export function inkBounds(data, width, height) {
  let left = width;
  let right = -1;
  let top = -1;
  let bottom = -1;
  for (let y = 0; y < height; y += 1) {
    const row = y * width * 4;
    let first = -1;
    let last = -1;
    for (let x = 0; x < width; x += 1) {
      if (data[row + x * 4 + 3] > inkAlphaThreshold) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    left = Math.min(left, first);
    right = Math.max(right, last);
  }
  return top < 0 ? null : { left, top, right, bottom };
}

// The ink box widened by the margin on every side, kept within the canvas.
export function cropRect(bounds, width, height, margin = cropMargin) {
  const left = Math.max(0, bounds.left - margin);
  const top = Math.max(0, bounds.top - margin);
  const right = Math.min(width - 1, bounds.right + margin);
  const bottom = Math.min(height - 1, bounds.bottom + margin);
  return { left, top, width: right - left + 1, height: bottom - top + 1 };
}

// A size shrunk to the width bound when wider, never enlarged.
export function boundedSize(width, height, widthBound) {
  const k = Math.min(1, widthBound / width);
  return { width: Math.round(width * k), height: Math.round(height * k) };
}

function newCanvas(source, width, height) {
  const canvas = (source.ownerDocument ?? globalThis.document).createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

// The canvas's ink as a saved signature, or null when it holds none.
export function trimSignature(canvas, widthBound = drawnWidthBound) {
  const { width, height } = canvas;
  if (width === 0 || height === 0) return null;
  const pixels = canvas.getContext("2d").getImageData(0, 0, width, height).data;
  const bounds = inkBounds(pixels, width, height);
  if (!bounds) return null;
  const crop = cropRect(bounds, width, height);
  const size = boundedSize(crop.width, crop.height, widthBound);
  const out = newCanvas(canvas, size.width, size.height);
  out
    .getContext("2d")
    .drawImage(canvas, crop.left, crop.top, crop.width, crop.height, 0, 0, size.width, size.height);
  return { id: crypto.randomUUID(), dataUrl: out.toDataURL("image/png"), w: out.width, h: out.height };
}

// ---- photos ----

// The alpha a photo pixel keeps: paper (luminance 200 and up) goes, ink
// (110 and below) stays, and the ramp between fades it. Worked in thousandths
// of a luminance step so that the ramp's exact halves round as they should.
export function photoAlpha(red, green, blue, alpha) {
  const luminance = 299 * red + 587 * green + 114 * blue;
  let target;
  if (luminance >= 200000) target = 0;
  else if (luminance <= 110000) target = 255;
  else target = ((200000 - luminance) * 255) / 90000;
  return Math.round(Math.min(alpha, target));
}

export function removePaper(data) {
  for (let i = 0; i < data.length; i += 4) data[i + 3] = photoAlpha(data[i], data[i + 1], data[i + 2], data[i + 3]);
}

// A photo of a signature on paper as a saved signature, or null when nothing
// dark enough is on it. Rejects when the bytes are not an image.
export async function signatureFromPhoto(bytes) {
  const image = await createImageBitmap(new Blob([bytes]));
  let canvas;
  try {
    const size = boundedSize(image.width, image.height, photoWidthBound);
    canvas = newCanvas(globalThis, Math.max(1, size.width), Math.max(1, size.height));
    canvas.getContext("2d", { willReadFrequently: true }).drawImage(image, 0, 0, canvas.width, canvas.height);
  } finally {
    image.close();
  }
  const context = canvas.getContext("2d");
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  removePaper(pixels.data);
  context.putImageData(pixels, 0, 0);
  return trimSignature(canvas);
}

// ---- the drawing pad ----

export class SignaturePad {
  constructor(canvas) {
    this.canvas = canvas;
    this.color = penColors[0];
    const ratio = globalThis.devicePixelRatio || 1;
    const box = canvas.getBoundingClientRect();
    canvas.width = Math.round(box.width * ratio);
    canvas.height = Math.round(box.height * ratio);
    this.ctx = canvas.getContext("2d");
    this.ctx.scale(ratio, ratio);
    this.ctx.lineCap = "round";
    this.ctx.lineJoin = "round";
    this.ctx.lineWidth = lineWidth;
    this.drawing = false;
    this.last = null;
    this.lastMid = null;
    this.empty = true;
    canvas.addEventListener("pointerdown", (event) => this.start(event));
    canvas.addEventListener("pointermove", (event) => this.extend(event));
    canvas.addEventListener("pointerup", () => this.finish());
    canvas.addEventListener("pointercancel", () => this.finish());
  }

  point(event) {
    const box = this.canvas.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  }

  start(event) {
    try {
      this.canvas.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone: the stroke still starts.
    }
    const p = this.point(event);
    this.drawing = true;
    this.last = p;
    this.lastMid = p;
    const { ctx } = this;
    ctx.beginPath();
    ctx.arc(p.x, p.y, lineWidth / 2, 0, 2 * Math.PI);
    ctx.fillStyle = this.color;
    ctx.fill();
    this.empty = false;
  }

  extend(event) {
    if (!this.drawing) return;
    const p = this.point(event);
    const mid = { x: (this.last.x + p.x) / 2, y: (this.last.y + p.y) / 2 };
    const { ctx } = this;
    ctx.beginPath();
    ctx.moveTo(this.lastMid.x, this.lastMid.y);
    ctx.quadraticCurveTo(this.last.x, this.last.y, mid.x, mid.y);
    ctx.strokeStyle = this.color;
    ctx.stroke();
    this.last = p;
    this.lastMid = mid;
  }

  finish() {
    if (!this.drawing) return;
    this.drawing = false;
    const { ctx } = this;
    ctx.beginPath();
    ctx.moveTo(this.lastMid.x, this.lastMid.y);
    ctx.lineTo(this.last.x, this.last.y);
    ctx.strokeStyle = this.color;
    ctx.stroke();
  }

  isEmpty() {
    return this.empty;
  }

  clear() {
    const { ctx, canvas } = this;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.restore();
    this.empty = true;
  }

  toSignature() {
    return this.empty ? null : trimSignature(this.canvas);
  }
}

// A click is sent to the nearest element holding both the press and the
// release, so a stroke that ends outside the box would "click" the backdrop
// and lose the drawing: the backdrop closes the dialog only for a press that
// began on it.
let pressedOnBackdrop = false;

function watchBackdropPresses(root) {
  const backdrop = root.querySelector(".modal-backdrop");
  backdrop?.addEventListener("pointerdown", (event) => {
    pressedOnBackdrop = event.target === backdrop;
  });
}

// After every render of the Sign view: a new pad on the dialog's canvas.
export function mountSignaturePad(root = globalThis.document) {
  watchBackdropPresses(root);
  const canvas = root.querySelector("#sig-canvas");
  if (!canvas) {
    signatureState.activePad = null;
    return;
  }
  signatureState.activePad = new SignaturePad(canvas);
  signatureState.activePad.color = signatureState.penColor;
}

// ---- adding and removing ----

export function closeSignatureModal() {
  signatureState.signatureModal = null;
  signatureState.activePad = null;
}

export function addSavedSignature(signature) {
  if (!signature) {
    showToast(translate("errEmptySignature"), "error");
    return;
  }
  const list = savedSignatures();
  list.unshift(signature);
  storeSavedSignatures(list);
  closeSignatureModal();
  busyState.render();
  afterSignatureAdded(signature);
}

export async function addSignatureFromPhoto(path) {
  if (!isImagePath(path)) {
    showToast(translate("errOnlyImages"), "error");
    return;
  }
  let signature;
  try {
    signature = await signatureFromPhoto(await readFileBytes(path));
  } catch (error) {
    console.warn("signature photo failed:", error);
    showToast(`${translate("errRead")}: ${baseName(path)}`, "error");
    return;
  }
  addSavedSignature(signature);
}

export function deleteSavedSignature(id) {
  const list = savedSignatures();
  const index = list.findIndex((signature) => signature?.id === id);
  if (index >= 0) list.splice(index, 1);
  storeSavedSignatures(list);
}

// ---- the dialog ----

function swatchHtml(color, chosen) {
  const on = color === chosen ? " on" : "";
  return (
    `<button class="swatch${on}" style="--c:${color}" data-action="color" data-color="${color}" ` +
    `aria-label="${color}"></button>`
  );
}

function drawTabHtml(state) {
  return (
    `<canvas id="sig-canvas" class="sig-canvas"></canvas>` +
    `<div class="pad-tools">${penColors.map((color) => swatchHtml(color, state.penColor)).join("")}` +
    `<button class="ghost sm" data-action="clear-pad">${translate("clearPad")}</button>` +
    `<span class="spacer"></span>` +
    `<button class="primary" data-action="save-sig">${translate("saveSignature")}</button></div>` +
    `<p class="hint">${translate("padHint")}</p>`
  );
}

function uploadTabHtml() {
  return (
    `<div class="dropzone" data-action="upload-sig">${iconSvg(iconPaths.upload)}` +
    `<strong>${translate("uploadSigTitle")}</strong><span>${translate("orClick")}</span></div>` +
    `<p class="hint">${translate("uploadSigHint")}</p>`
  );
}

function tabHtml(action, key, on) {
  return `<button class="tab${on ? " on" : ""}" data-action="${action}">${translate(key)}</button>`;
}

export function signatureModalHtml(state = signatureState) {
  const tab = state.signatureModal;
  if (!tab) return "";
  return (
    `<div class="modal-backdrop" data-action="close-modal">` +
    `<div class="modal" role="dialog" aria-modal="true" data-action="noop">` +
    `<div class="modal-head"><strong>${translate("newSignature")}</strong>` +
    `<button class="icon" data-action="close-modal" title="${translate("close")}">${iconSvg(iconPaths.remove)}</button></div>` +
    `<div class="tabs">${tabHtml("tab-draw", "tabDraw", tab === "draw")}${tabHtml("tab-upload", "tabUpload", tab === "upload")}</div>` +
    (tab === "upload" ? uploadTabHtml() : drawTabHtml(state)) +
    `</div></div>`
  );
}

// The chips of the saved signatures, newest first. Stored elements are not
// checked when read, so every field is escaped here.
export function signatureChipsHtml(list = savedSignatures()) {
  if (list.length === 0) return `<span class="muted">${translate("noSignaturesYet")}</span>`;
  return list
    .map((signature) => {
      const id = escapeHtml(signature?.id ?? "");
      return (
        `<div class="sig-chip" data-action="place" data-sig="${id}" title="${translate("clickToPlace")}">` +
        `<img src="${escapeHtml(signature?.dataUrl ?? "")}" alt="" draggable="false">` +
        `<button class="sig-del" data-action="delsig" data-sig="${id}" title="${translate("deleteSignature")}">` +
        `${iconSvg(iconPaths.remove)}</button></div>`
      );
    })
    .join("");
}

// The dialog's actions and the saved list's; answers false for any other.
export async function signatureAction(name, element) {
  const state = signatureState;
  switch (name) {
    case "new-sig":
    case "tab-draw":
      state.signatureModal = "draw";
      busyState.render();
      return true;
    case "tab-upload":
      state.signatureModal = "upload";
      busyState.render();
      return true;
    case "close-modal":
      if (element.classList.contains("modal-backdrop") && !pressedOnBackdrop) return true;
      closeSignatureModal();
      busyState.render();
      return true;
    case "noop":
      return true;
    case "color": {
      state.penColor = element.dataset.color;
      if (state.activePad) state.activePad.color = state.penColor;
      for (const swatch of element.parentElement?.querySelectorAll(".swatch") ?? []) swatch.classList.remove("on");
      element.classList.add("on");
      return true;
    }
    case "clear-pad":
      state.activePad?.clear();
      return true;
    case "save-sig":
      addSavedSignature(state.activePad ? state.activePad.toSignature() : null);
      return true;
    case "upload-sig": {
      const [path] = await pickFiles("image", false);
      if (path) await addSignatureFromPhoto(path);
      return true;
    }
    case "delsig":
      deleteSavedSignature(element.dataset.sig);
      busyState.render();
      return true;
    default:
      return false;
  }
}
