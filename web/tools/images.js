// The images tool: photos and scans, in an order the user sets, made into one
// new PDF with a page per image. Each file is read whole when it is added and
// kept; JPEGs and PNGs go into the PDF as they are whenever they can, so a
// photo loses nothing on the way.
import { PDFDocument } from "pdf-lib";
import {
  applyListAction,
  baseName,
  busyLabel,
  busyState,
  dropzoneHtml,
  escapeHtml,
  isImagePath,
  readFileBytes,
  saveBytes,
  showToast,
  toolHeadHtml,
} from "../assets/helpers.js";
import { imagePreview, reencodeImage } from "../assets/image-codec.js";
import { workerSaveOptions } from "../assets/pdf-parse.js";
import { handleTable, registerOperations, runInBackground } from "../assets/worker-channel.js";
import { translate } from "../i18n/language.js";
import { barHtml, fileRowsHtml, primaryButtonHtml } from "../kit/file-rows.js";
import { pickForIntake, takeFiles } from "../kit/intake.js";
import { saveAs } from "../kit/save-flow.js";

// Lengths in PDF points; the fixed sizes are portrait, width × height.
export const pageSizes = { a4: [595.28, 841.89], letter: [612, 792] };
export const pageMargins = { none: 0, small: 20, large: 48 };
// Points per pixel on "fit" pages: a pixel at 96 dpi.
const pointsPerPixel = 0.75;

const pageSizeOptions = [
  ["a4", "sizeA4"],
  ["letter", "sizeLetter"],
  ["fit", "sizeFit"],
];
const orientationOptions = [
  ["auto", "orientAuto"],
  ["portrait", "orientPortrait"],
  ["landscape", "orientLandscape"],
];
const marginOptions = [
  ["none", "marginNone"],
  ["small", "marginSmall"],
  ["large", "marginLarge"],
];

// The list in page order (a file may stand in it more than once) and the
// three choices, which keep their values while hidden.
export const imagesState = {
  imageFiles: [],
  pageSizeChoice: "a4",
  orientationChoice: "auto",
  marginChoice: "small",
};

export const imageIntake = { kind: "image", accepts: isImagePath, refusalKey: "errOnlyImages", load: readImageEntry };

// ---- the bytes ----

export function isJpeg(bytes) {
  return bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xd8;
}

export function isPng(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47;
}

// The orientation entry of the first EXIF block, 1 when there is none. The
// walk trusts no length or offset in the file: a byte beyond the data reads
// as 0, and every step moves forward, so a damaged header ends the walk.
export function readExifOrientation(bytes) {
  const length = bytes.length;
  const byte = (i) => (i >= 0 && i < length ? bytes[i] : 0);
  const bigEndian16 = (i) => byte(i) * 0x100 + byte(i + 1);
  let p = 2;
  while (p + 10 < length) {
    if (byte(p) !== 0xff) return 1;
    const marker = byte(p + 1);
    const segmentLength = bigEndian16(p + 2);
    const exif = byte(p + 4) === 0x45 && byte(p + 5) === 0x78 && byte(p + 6) === 0x69 && byte(p + 7) === 0x66;
    if (marker === 0xe1 && exif) {
      const t = p + 10;
      const little = byte(t) === 0x49;
      const read16 = (i) => (little ? byte(i) + byte(i + 1) * 0x100 : bigEndian16(i));
      const read32 = (i) =>
        little ? read16(i) + read16(i + 2) * 0x10000 : bigEndian16(i) * 0x10000 + bigEndian16(i + 2);
      const d = t + read32(t + 4);
      const count = read16(d);
      for (let k = 0; k < count; k += 1) {
        const entry = d + 2 + 12 * k;
        if (read16(entry) === 0x0112) return read16(entry + 8);
      }
      return 1;
    }
    if (marker === 0xda) return 1;
    p += 2 + segmentLength;
  }
  return 1;
}

// Re-encoding runs in the background worker (image-codec.js).
export { reencodeImage };

// pdf-lib's JPEG reader looks at the whole buffer behind a view from its
// start, so a view into a larger buffer is given a buffer of its own.
function ownBuffer(bytes) {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
}

// Decided by the bytes, never by the name.
export async function embedImage(doc, input) {
  const bytes = ownBuffer(input);
  if (isJpeg(bytes)) {
    if (readExifOrientation(bytes) <= 1) return doc.embedJpg(bytes);
    return doc.embedJpg(await reencodeImage(bytes, "jpeg"));
  }
  if (isPng(bytes)) return doc.embedPng(bytes);
  return doc.embedPng(await reencodeImage(bytes, "png"));
}

// ---- the page of an image ----

// The page (`pageWidth` × `pageHeight`) for an image of `width` × `height`
// pixels, and where the image goes on it (`x`, `y` from the lower-left
// corner, drawn `drawWidth` × `drawHeight`), centred; on the fixed sizes it
// fills the box inside the margins, enlarged when smaller.
export function imagePlacement(width, height, { pageSizeChoice, orientationChoice, marginChoice }) {
  const margin = pageMargins[marginChoice] ?? pageMargins.small;
  let pageWidth;
  let pageHeight;
  let scale;
  if (pageSizeChoice === "fit") {
    scale = pointsPerPixel;
    pageWidth = width * scale + 2 * margin;
    pageHeight = height * scale + 2 * margin;
  } else {
    const [portraitWidth, portraitHeight] = pageSizes[pageSizeChoice] ?? pageSizes.a4;
    const landscape = orientationChoice === "landscape" || (orientationChoice === "auto" && width > height);
    [pageWidth, pageHeight] = landscape ? [portraitHeight, portraitWidth] : [portraitWidth, portraitHeight];
    scale = Math.min((pageWidth - 2 * margin) / width, (pageHeight - 2 * margin) / height);
  }
  const drawWidth = width * scale;
  const drawHeight = height * scale;
  return {
    pageWidth,
    pageHeight,
    scale,
    x: (pageWidth - drawWidth) / 2,
    y: (pageHeight - drawHeight) / 2,
    drawWidth,
    drawHeight,
  };
}

// ---- the view ----

export function selectHtml(id, current, pairs) {
  const options = pairs.map(
    ([value, key]) => `<option value="${value}"${value === current ? " selected" : ""}>${translate(key)}</option>`,
  );
  return `<select id="${id}">${options.join("")}</select>`;
}

// Empty until the entry's preview is made; then filled in place.
function previewHtml(entry) {
  const src = entry.url ? ` src="${escapeHtml(entry.url)}"` : "";
  return `<img class="file-thumb" data-preview="${entry.id}"${src} alt="" draggable="false">`;
}

function settingsHtml(state) {
  const label = (key, select) => `<label>${translate(key)}${select}</label>`;
  const orientation =
    state.pageSizeChoice === "fit"
      ? ""
      : label("orientation", selectHtml("orientation", state.orientationChoice, orientationOptions));
  return (
    `<div class="settings">` +
    label("pageSize", selectHtml("page-size", state.pageSizeChoice, pageSizeOptions)) +
    orientation +
    label("margin", selectHtml("margin", state.marginChoice, marginOptions)) +
    `</div>`
  );
}

export function imagesView(state = imagesState, busy = busyState.busy) {
  const files = state.imageFiles;
  let html = toolHeadHtml("images", "imagesDesc") + dropzoneHtml("dropImages");
  if (files.length === 0) return html;
  html += fileRowsHtml(files, { meta: () => "", lead: previewHtml });
  html += settingsHtml(state);
  html += barHtml(
    `<span class="muted">${files.length} ${translate("imagesCount")}</span>`,
    `<button class="ghost" data-action="clear">${translate("clear")}</button>` +
      primaryButtonHtml("create", busyLabel("createPdfBtn", busy), busy),
  );
  return html;
}

// ---- intake ----

let nextEntryId = 1;

// An Image entry with the whole file; its content is judged only when the
// PDF is made. Its preview comes later (makePreviews).
async function readImageEntry(path) {
  const name = baseName(path);
  let bytes;
  try {
    bytes = await readFileBytes(path);
  } catch (error) {
    console.warn("image read failed:", error);
    showToast(`${translate("errRead")}: ${name}`, "error");
    return null;
  }
  const id = nextEntryId;
  nextEntryId += 1;
  return { id, path, name, bytes, url: null, previewTried: false };
}

let makingPreviews = false;

// The listed entries' previews, one at a time in list order, each filled into
// the rows on screen as it is made (the view is not re-rendered for it). An
// entry removed meanwhile gets none; one that cannot be decoded keeps an
// empty box (making the PDF reports it).
async function makePreviews() {
  if (makingPreviews) return;
  makingPreviews = true;
  try {
    for (;;) {
      const entry = imagesState.imageFiles.find((candidate) => !candidate.previewTried);
      if (!entry) return;
      entry.previewTried = true;
      let url;
      try {
        url = URL.createObjectURL(await imagePreview(entry.bytes));
      } catch (error) {
        console.warn("image preview failed:", error);
        continue;
      }
      if (!imagesState.imageFiles.includes(entry)) {
        URL.revokeObjectURL(url);
        continue;
      }
      entry.url = url;
      for (const img of document.querySelectorAll(`.file-thumb[data-preview="${entry.id}"]`)) img.src = url;
    }
  } finally {
    makingPreviews = false;
  }
}

export async function addImageFiles(paths) {
  await takeFiles(paths, {
    ...imageIntake,
    onLoaded: (entry) => {
      imagesState.imageFiles.push(entry);
      makePreviews();
    },
  });
  busyState.render();
}

function releasePreview(entry) {
  if (entry.url) URL.revokeObjectURL(entry.url);
  entry.url = null;
}

export function clearImageFiles() {
  for (const entry of imagesState.imageFiles) releasePreview(entry);
  imagesState.imageFiles.length = 0;
}

// ---- the PDF ----

// The page of one image, added to `doc`; each image is embedded on its own,
// also a file listed twice.
async function addImagePage(doc, bytes, choices) {
  const image = await embedImage(doc, bytes);
  const place = imagePlacement(image.width, image.height, choices);
  const page = doc.addPage([place.pageWidth, place.pageHeight]);
  page.drawImage(image, { x: place.x, y: place.y, width: place.drawWidth, height: place.drawHeight });
}

// One page per entry in list order.
export async function buildImagesPdf(entries, choices) {
  const doc = await PDFDocument.create();
  for (const entry of entries) await addImagePage(doc, entry.bytes, choices);
  return doc;
}

// Documents being built in the background worker, with their choices.
const builds = handleTable();

registerOperations({
  imagesPdfOpen: async ([choices]) => builds.open({ doc: await PDFDocument.create(), choices }),
  imagesPdfPage: async ([handle, bytes]) => {
    const { doc, choices } = builds.get(handle);
    await addImagePage(doc, bytes, choices);
  },
  imagesPdfSave: ([handle]) => builds.get(handle).doc.save(workerSaveOptions),
  imagesPdfClose: async ([handle]) => builds.close(handle),
});

// The PDF's bytes. Embedding a PNG decodes it, and saving copies every
// photo's bytes into the file, which for a few dozen photos holds the thread
// it runs on for a second or more: so the document is built and saved in the
// background worker. The worker gets copies of the listed bytes (the list
// keeps its own), one image at a time: copying them all in one message held
// the page for a third of a second.
export async function imagesPdfBytes(entries, choices) {
  const handle = await runInBackground("imagesPdfOpen", [choices]);
  try {
    for (const entry of entries) await runInBackground("imagesPdfPage", [handle, entry.bytes]);
    return await runInBackground("imagesPdfSave", [handle]);
  } finally {
    await runInBackground("imagesPdfClose", [handle]);
  }
}

export async function createImagesPdf() {
  if (imagesState.imageFiles.length === 0) return;
  await saveAs("images.pdf", async (output) => {
    // The list and the choices as they are when the job starts: the job
    // never reads them again, and the selects are held to them meanwhile.
    const { imageFiles, pageSizeChoice, orientationChoice, marginChoice } = imagesState;
    await saveBytes(output, await imagesPdfBytes([...imageFiles], { pageSizeChoice, orientationChoice, marginChoice }));
  });
}

async function action(name, element) {
  if (applyListAction(imagesState.imageFiles, name, Number(element.dataset.i), releasePreview)) {
    busyState.render();
  } else if (name === "pick") {
    await addImageFiles(await pickForIntake(imageIntake, true));
  } else if (name === "clear") {
    clearImageFiles();
    busyState.render();
  } else if (name === "create") {
    await createImagesPdf();
  }
}

// The choices change only between jobs; while one runs, a select moved to
// another value is drawn back to the job's.
function change(element) {
  if (busyState.busy) {
    busyState.render();
  } else if (element.id === "page-size") {
    imagesState.pageSizeChoice = element.value;
    busyState.render();
  } else if (element.id === "orientation") {
    imagesState.orientationChoice = element.value;
  } else if (element.id === "margin") {
    imagesState.marginChoice = element.value;
  }
}

export const imagesTool = {
  id: "images",
  icon: "M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15 9h.01",
  ready: true,
  render: () => imagesView(imagesState),
  action,
  change,
  drop: addImageFiles,
};
