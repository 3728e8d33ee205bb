// Page images drawn by PDF.js, handed on in page order as object URLs of
// their JPEGs. Where workers can draw (page-render-pool.js) the pages are
// drawn and encoded off the page's thread, several at a time; elsewhere on
// the page's thread, one after another. Each page's resources are released
// as soon as its image is made. A caller that no longer wants the images
// (another file was opened) says so through `stillWanted`, which is asked
// before each page and again before a finished image is handed on, or by
// stopping the rendering, so no image of an old file reaches a new view.
// Images are filled into the elements already on screen, never by
// re-rendering.
import * as pdfjs from "pdfjs-dist";
import { prepareBackgroundWorker } from "../assets/worker-channel.js";
import { localBytesTransport, rangeLoadingOptions } from "./byte-ranges.js";
import { preparePageRenderers, renderInWorkers, workersCanRender } from "./page-render-pool.js";
import "./page-renderer.js";
import { pdfjsDataOptions } from "./pdfjs-data.js";

// For each document opened on the page's thread PDF.js starts a worker,
// which takes a few tenths of a second to load before it parses anything.
// A tool that opens its files there has one started ahead, and the next
// document opened takes it.
let spareWorker = null;

// The worker of the next document opened on the page's thread starts now
// rather than when the file comes.
export function preparePageThreadDocument() {
  spareWorker ??= new pdfjs.PDFWorker();
}

// A PDF.js loading task on the caller's bytes, which it keeps for saving:
// PDF.js reads the ranges it needs, each copied as it asks, and never the
// whole file at once (handed the bytes, it would take over their buffer).
export function openRenderDocument(bytes) {
  const worker = spareWorker ?? undefined;
  spareWorker = null;
  const task = pdfjs.getDocument({ ...rangeLoadingOptions(localBytesTransport(bytes)), ...pdfjsDataOptions(), worker });
  // The spare is the document's own, ended with it like the one PDF.js
  // starts when given none.
  if (worker) task._worker = worker;
  return task;
}

function jpegBlob(canvas, quality) {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new Error("the page image could not be encoded"))),
      "image/jpeg",
      quality,
    );
  });
}

const scaleToFit = (fit, viewport) => (fit.height ? fit.height / viewport.height : fit.width / viewport.width);

// On the page's thread: the pages of an open PDF.js document one after
// another, each as a JPEG Blob. Failures reach the caller; the images
// delivered so far stay.
export async function renderPagesInTurn(pdf, { fit, quality, stillWanted, onImage }) {
  for (let index = 0; index < pdf.numPages; index += 1) {
    if (!stillWanted()) return;
    const page = await pdf.getPage(index + 1);
    try {
      const viewport = page.getViewport({ scale: scaleToFit(fit, page.getViewport({ scale: 1 })) });
      const canvas = document.createElement("canvas");
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      await page.render({ canvas, viewport }).promise;
      if (!stillWanted()) return;
      const blob = await jpegBlob(canvas, quality);
      // Give the backing store back now rather than when the canvas is collected.
      canvas.width = 0;
      canvas.height = 0;
      if (!stillWanted()) return;
      onImage(index, blob);
    } finally {
      page.cleanup();
    }
  }
}

// A document of the page's own PDF.js for the page-thread rendering: opened
// from `bytes` and destroyed at the end.
function ownPageDocument(bytes) {
  return async () => {
    const task = openRenderDocument(bytes);
    try {
      return { pdf: await task.promise, release: () => task.destroy() };
    } catch (error) {
      task.destroy().catch(() => {});
      throw error;
    }
  };
}

// Starts rendering every page of `bytes` at once, fitted to `fit` ({ width }
// or { height } in pixels) as JPEGs of `quality`. The images wait, in page
// order, until `show(onImage)` names who takes them: onImage(index, object
// URL), and the taker revokes the URLs it drops. `stop()` ends it; nothing is
// handed on afterwards. `finished` settles when every page is in, or it was
// stopped; it rejects with the first failure. `pageThreadDocument` gives the
// PDF.js document to draw with where workers cannot: { pdf, release }.
export function startPageImages(bytes, { fit, quality, stillWanted = () => true, pageThreadDocument = ownPageDocument(bytes) }) {
  let stopped = false;
  let taker = null;
  const held = [];
  const wanted = () => !stopped && stillWanted();
  const onImage = (index, blob) => {
    if (taker) taker(index, URL.createObjectURL(blob));
    else held.push([index, blob]);
  };

  async function onPageThread() {
    const { pdf, release } = await pageThreadDocument();
    try {
      await renderPagesInTurn(pdf, { fit, quality, stillWanted: wanted, onImage });
    } finally {
      await release();
    }
  }

  async function render() {
    if (!workersCanRender()) return onPageThread();
    try {
      return await renderInWorkers(bytes, { fit, quality, stillWanted: wanted, onImage });
    } catch (error) {
      if (!error.workersUnavailable) throw error;
      console.warn("page images: no worker could draw them, drawing on the page", error);
      return onPageThread();
    }
  }

  return {
    finished: render(),
    show(take) {
      taker = take;
      for (const [index, blob] of held.splice(0)) if (wanted()) take(index, URL.createObjectURL(blob));
    },
    stop() {
      stopped = true;
      held.length = 0;
    },
    get stopped() {
      return !wanted();
    },
  };
}

// For a tool whose view is about to take a file: the workers that count its
// pages and draw them start now rather than when the file comes.
export function preparePageImages() {
  prepareBackgroundWorker();
  preparePageRenderers();
}

// Sets the source of every image whose `attribute` holds `index`.
export function fillImagesInPlace(attribute, index, url) {
  for (const image of document.querySelectorAll(`img[${attribute}="${index}"]`)) image.src = url;
}

// True when `element` lies within a view's height of the main view.
function nearView(element) {
  const view = document.querySelector("#main")?.getBoundingClientRect();
  if (!view) return false;
  const box = element.getBoundingClientRect();
  return box.bottom >= view.top - view.height && box.top <= view.bottom + view.height;
}

// fillImagesInPlace for large images: one that would be painted at once is
// decoded off the page's thread first (WebKit decodes an image it paints
// for the first time on the page's thread, a fifth of a second for a
// 1500-pixel page), and the source is set only if `stillWanted` then still
// answers true. The others load when they come near the view.
export async function fillLargeImagesInPlace(attribute, index, url, stillWanted) {
  const images = [...document.querySelectorAll(`img[${attribute}="${index}"]`)];
  if (!images.some(nearView)) {
    if (stillWanted()) fillImagesInPlace(attribute, index, url);
    return;
  }
  const decoding = new Image();
  decoding.src = url;
  // An image that cannot be decoded is shown as the browser shows it.
  await decoding.decode().catch(() => {});
  if (!stillWanted()) return;
  fillImagesInPlace(attribute, index, url);
  // The decoded pixels stay only while an image holds them: this one until
  // those in the view are loaded and painted.
  await Promise.all(images.map((image) => image.decode().catch(() => {})));
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  decoding.src = "";
}
