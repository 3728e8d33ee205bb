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
  if (canRenderHere) warming ??= warmUp().catch(() => {});
  return true;
}

// A page of text in a standard font and a few paths, as a PDF with a correct
// cross-reference table.
export function warmUpDocument() {
  const content = "BT /F1 24 Tf 20 60 Td (Vellomar) Tj ET 0.2 0.4 0.8 rg 20 20 160 20 re f 1 0 0 RG 4 w 20 100 m 180 140 l S";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 160] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let text = "%PDF-1.4\n";
  const offsets = objects.map((object, i) => {
    const offset = text.length;
    text += `${i + 1} 0 obj\n${object}\nendobj\n`;
    return offset;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(text);
}

// A renderer's first page would otherwise also pay for PDF.js's parsing,
// font and drawing code running for the first time in this thread, and for
// its standard font data: some tenths of a second. A renderer started ahead
// of a file draws a small page of its own first, while nothing waits for it.
let warming = null;

async function warmUp() {
  const task = pdfjs.getDocument({ data: warmUpDocument(), ...documentOptions() });
  try {
    const pdf = await task.promise;
    await drawPage(pdf, 0, { width: 100 }, 0.5);
  } finally {
    await task.destroy();
  }
}

// What every document of this renderer is opened with, whatever its source.
function documentOptions() {
  return {
    ...pdfjsDataOptions(),
    CanvasFactory: OffscreenCanvasFactory,
    FilterFactory: NoSvgFilters,
    // The worker's own font set: embedded fonts load as FontFace objects
    // that its canvases draw with.
    ownerDocument: { fonts: globalThis.fonts },
    disableFontFace: !globalThis.fonts,
    isImageDecoderSupported: decodesNatively(),
  };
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
    ...documentOptions(),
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
