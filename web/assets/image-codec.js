// The web view's image decoder and encoder, run in the background worker:
// the small previews of listed photos, and the images that go into a PDF
// re-encoded. Decoding a photo takes the thread it runs on for a second or
// more (a 60-megapixel one several), so the page's thread never does it.
//
// An <img> of a whole photo would have the web view keep its full decoded
// bitmap (48 MB for 12 megapixels) for as long as it is listed, and decode it
// on the page's thread when it first paints; a preview is decoded at preview
// size, one at a time, and the page holds only a PNG a few kilobytes large.
import { registerOperations, runInBackground } from "./worker-channel.js";

const jpegQuality = 0.92;

// The preview's shorter side in pixels: twice the 40 px box it covers, so it
// stays sharp on a high-density screen.
export const previewSide = 80;
// A preview of an image far taller than wide is cut to this height rather
// than drawn as a long strip.
const longestSide = previewSide * 8;

const decodeOptions = { resizeQuality: "medium" };

// The image decoded straight to preview size (the web view applies the EXIF
// orientation, so it stands upright): first to the preview's height, and when
// that makes it narrower than the preview, again to the preview's width.
async function scaledBitmap(blob) {
  let bitmap = null;
  try {
    bitmap = await createImageBitmap(blob, { ...decodeOptions, resizeHeight: previewSide });
  } catch {
    // An image so narrow that it has no width at the preview's height.
  }
  if (bitmap && bitmap.width >= previewSide) return bitmap;
  const height = bitmap ? Math.min(Math.round((previewSide * previewSide) / Math.max(bitmap.width, 1)), longestSide) : longestSide;
  bitmap?.close();
  return createImageBitmap(blob, { ...decodeOptions, resizeWidth: previewSide, resizeHeight: height });
}

// The worker's side: the preview as a PNG blob (lossless, keeps transparency).
async function encodePreview(blob) {
  const bitmap = await scaledBitmap(blob);
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext("2d").drawImage(bitmap, 0, 0);
    return await canvas.convertToBlob({ type: "image/png" });
  } finally {
    bitmap.close();
  }
}

// The worker's side: what the decoder makes of `blob` (the EXIF orientation
// applied, so the pixels stand upright), encoded anew as "jpeg" or "png";
// every decoded pixel is let go before the answer leaves.
async function reencode(blob, type) {
  const bitmap = await createImageBitmap(blob);
  let canvas;
  try {
    canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext("2d").drawImage(bitmap, 0, 0);
  } finally {
    bitmap.close();
  }
  let encoded = null;
  try {
    encoded = await canvas.convertToBlob(type === "jpeg" ? { type: "image/jpeg", quality: jpegQuality } : { type: "image/png" });
  } catch (error) {
    console.warn("image encoding failed:", error);
  }
  canvas.width = 0;
  canvas.height = 0;
  if (!encoded) throw new Error("encode failed");
  return new Uint8Array(await encoded.arrayBuffer());
}

registerOperations({
  preview: ([blob]) => encodePreview(blob),
  reencode: ([blob, type]) => reencode(blob, type),
});

// The preview of an image file's bytes, as a PNG blob; fails when the bytes
// are not an image the web view decodes. The bytes stay the caller's.
export function imagePreview(bytes) {
  return runInBackground("preview", [new Blob([bytes])]);
}

// New encoded bytes ("jpeg" at quality 0.92, or "png") of what the web view
// decodes from `bytes`, upright. The bytes stay the caller's.
export function reencodeImage(bytes, type) {
  return runInBackground("reencode", [new Blob([bytes]), type]);
}
