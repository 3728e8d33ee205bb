// The page renderer's side (page-render-pool.js deals it the pages): a
// worker draws PDF.js pages into an OffscreenCanvas and answers each one as a
// JPEG Blob, so neither the drawing nor the encoding holds the page's thread.
// A worker has no document, so PDF.js gets canvases, a font set and filters
// that need none; inside a worker it parses the file on the same thread.
import * as pdfjs from "pdfjs-dist";
import { askPage, handleTable, registerOperations } from "../assets/worker-channel.js";
import { bytesTransport, rangeLoadingOptions } from "./byte-ranges.js";
import { pdfjsDataOptions } from "./pdfjs-data.js";

class OffscreenCanvasFactory {
  create(width, height) {
    if (width <= 0 || height <= 0) throw new Error("Invalid canvas size");
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext("2d", { willReadFrequently: true }) };
  }

  reset(entry, width, height) {
    if (width <= 0 || height <= 0) throw new Error("Invalid canvas size");
    entry.canvas.width = width;
    entry.canvas.height = height;
  }

  destroy(entry) {
    entry.canvas.width = 0;
    entry.canvas.height = 0;
    entry.canvas = null;
    entry.context = null;
  }
}

// PDF.js applies transfer functions and soft-mask filters by hand when it
// gets no SVG filter ("none").
class NoSvgFilters {
  addFilter() {
    return "none";
  }
  addHCMFilter() {
    return "none";
  }
  addAlphaFilter() {
    return "none";
  }
  addLuminosityFilter() {
    return "none";
  }
  addKnockoutFilter() {
    return "none";
  }
  addHighlightHCMFilter() {
    return "none";
  }
  addSelectionHCMFilter() {
    return "none";
  }
  addSelectionFilter() {
    return "none";
  }
  createSelectionStyle() {
    return null;
  }
  destroy() {}
}

// WebKitGTK has no ImageDecoder, so PDF.js would decode every JPEG in
// JavaScript: seconds and some 150 MB for a 12-megapixel scan, four pages at
// a time. createImageBitmap decodes it natively in a fraction of that, into
// the pixels alone. PDF.js asks for this decoder only for the JPEGs a browser
// decodes as it does (no CMYK, no colour transform of its own), and draws
// the bitmap it answers as it would a decoded frame.
export class BitmapImageDecoder {
  static isTypeSupported(type) {
    return Promise.resolve(type === "image/jpeg");
  }

  constructor({ data, type, desiredWidth, desiredHeight }) {
    this.blob = new Blob([data], { type });
    this.size = desiredWidth && desiredHeight ? { resizeWidth: desiredWidth, resizeHeight: desiredHeight, resizeQuality: "high" } : {};
  }

  async decode() {
    return { image: await createImageBitmap(this.blob, this.size) };
  }

  close() {
    this.blob = null;
  }
}

const decodesNatively = () => typeof globalThis.ImageDecoder === "function" || typeof globalThis.createImageBitmap === "function";

// PDF.js's own worker script, loaded into this thread once: inside a worker
// PDF.js parses on the thread that draws.
async function preparePageRenderer() {
  if (typeof globalThis.ImageDecoder !== "function" && typeof globalThis.createImageBitmap === "function") {
    globalThis.ImageDecoder = BitmapImageDecoder;
  }
  globalThis.pdfjsWorker ??= await import(/* @vite-ignore */ pdfjs.GlobalWorkerOptions.workerSrc);
  return true;
}

// True where a worker can draw and encode pages by itself.
export const canRenderHere = typeof OffscreenCanvas === "function" && typeof OffscreenCanvas.prototype.convertToBlob === "function";

// Open documents by the handle the page holds.
const documents = handleTable();

// A document of the page's file `source` of `length` bytes, read in ranges
// the page answers (page-render-pool.js), `initialData` its first bytes: its
// handle and page count. A range the page cannot answer fails what the
// document is doing and everything asked of it afterwards.
async function openPageDocument({ source, length, initialData }) {
  if (!canRenderHere) throw new Error("no OffscreenCanvas in this worker");
  await preparePageRenderer();
  let fail;
  const failed = new Promise((resolve, reject) => (fail = reject));
  failed.catch(() => {});
  const read = (begin, end) => askPage("readRange", { source, begin, end });
  const task = pdfjs.getDocument({
    ...rangeLoadingOptions(bytesTransport(length, read, { initialData, onFailure: (error) => fail(error) })),
    ...pdfjsDataOptions(),
    CanvasFactory: OffscreenCanvasFactory,
    FilterFactory: NoSvgFilters,
    // The worker's own font set: embedded fonts load as FontFace objects
    // that its canvases draw with.
    ownerDocument: { fonts: globalThis.fonts },
    disableFontFace: !globalThis.fonts,
    isImageDecoderSupported: decodesNatively(),
  });
  try {
    const pdf = await Promise.race([task.promise, failed]);
    return { handle: documents.open({ task, pdf, failed }), pageCount: pdf.numPages };
  } catch (error) {
    task.destroy();
    throw error;
  }
}

// The page at `index` (0-based) drawn `fit.width` or `fit.height` pixels
// across, in its displayed orientation, as a JPEG Blob.
function renderPageImage({ handle, index, fit, quality }) {
  const { pdf, failed } = documents.get(handle);
  return Promise.race([drawPage(pdf, index, fit, quality), failed]);
}

async function drawPage(pdf, index, fit, quality) {
  const page = await pdf.getPage(index + 1);
  try {
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: fit.height ? fit.height / base.height : fit.width / base.width });
    const canvas = new OffscreenCanvas(Math.ceil(viewport.width), Math.ceil(viewport.height));
    try {
      await page.render({ canvas, viewport }).promise;
      return await canvas.convertToBlob({ type: "image/jpeg", quality });
    } finally {
      // Give the backing store back now rather than when the canvas is collected.
      canvas.width = 0;
      canvas.height = 0;
    }
  } finally {
    page.cleanup();
  }
}

async function closePageDocument({ handle }) {
  const { task } = documents.get(handle);
  documents.close(handle);
  await task.destroy();
  return true;
}

registerOperations({ preparePageRenderer, openPageDocument, renderPageImage, closePageDocument });
