// The small previews of listed photos, decoded in the background worker at
// preview size. An <img> of the whole file would have the web view keep the
// full decoded bitmap of every photo (48 MB for 12 megapixels) and decode it
// on the page's thread when it first paints; this keeps one scaled decode at
// a time, off that thread, and the page holds only a preview a few kilobytes
// large.
import { registerOperations, runInBackground } from "./worker-channel.js";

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

registerOperations({ preview: ([blob]) => encodePreview(blob) });

// The preview of an image file's bytes, as a PNG blob; fails when the bytes
// are not an image the web view decodes. The bytes stay the caller's.
export function imagePreview(bytes) {
  return runInBackground("preview", [new Blob([bytes])]);
}
