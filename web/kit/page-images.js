// Page images drawn by PDF.js, one page at a time, in page order. Each page's
// resources are released as soon as its image is made; a caller that no
// longer wants the images (another file was opened) says so through
// `stillWanted`, which is asked before each page and again before a finished
// image is handed on, so no image of an old file reaches a new view. Images
// are filled into the elements already on screen, never by re-rendering.
import * as pdfjs from "pdfjs-dist";

// A PDF.js loading task on a copy of the bytes: PDF.js takes over the buffer
// it is given, and the caller keeps its bytes for saving.
export function openRenderDocument(bytes) {
  return pdfjs.getDocument({ data: bytes.slice() });
}

// The canvas as a JPEG: a data URL, or with `asObjectUrl` an object URL of a
// blob. An object URL keeps the markup that shows the image short (a view of
// a hundred pages re-renders in milliseconds instead of seconds) and must be
// revoked by whoever drops the image.
function jpegUrl(canvas, quality, asObjectUrl) {
  if (!asObjectUrl) return Promise.resolve(canvas.toDataURL("image/jpeg", quality));
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => (blob ? resolve(URL.createObjectURL(blob)) : reject(new Error("the page image could not be encoded"))),
      "image/jpeg",
      quality,
    );
  });
}

// scaleFor(viewport at scale 1, page index) gives the scale of the image.
// Failures reach the caller; the images delivered so far stay.
export async function renderPagesInTurn(pdf, { scaleFor, quality, stillWanted, onImage, asObjectUrl = false }) {
  for (let index = 0; index < pdf.numPages; index += 1) {
    if (!stillWanted()) return;
    const page = await pdf.getPage(index + 1);
    try {
      const viewport = page.getViewport({ scale: scaleFor(page.getViewport({ scale: 1 }), index) });
      const canvas = document.createElement("canvas");
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      await page.render({ canvas, viewport }).promise;
      if (!stillWanted()) return;
      const url = await jpegUrl(canvas, quality, asObjectUrl);
      // Give the backing store back now rather than when the canvas is collected.
      canvas.width = 0;
      canvas.height = 0;
      if (asObjectUrl && !stillWanted()) {
        URL.revokeObjectURL(url);
        return;
      }
      onImage(index, url);
    } finally {
      page.cleanup();
    }
  }
}

// Sets the source of every image whose `attribute` holds `index`.
export function fillImagesInPlace(attribute, index, url) {
  for (const image of document.querySelectorAll(`img[${attribute}="${index}"]`)) image.src = url;
}
