// The Sign tool: every page of one PDF as an image in a column, saved
// signatures placed on the page in view, moved and resized with the pointer,
// and a signed copy written with each signature drawn at its box's spot.
import { PDFDocument, degrees } from "pdf-lib";
import {
  baseName,
  busyLabel,
  busyState,
  countPagesOfOpen,
  dropzoneHtml,
  escapeHtml,
  iconPaths,
  iconSvg,
  isImagePath,
  isOvertaken,
  isPdfPath,
  outputFileName,
  pageCountText,
  pickFiles,
  prepareOpenCount,
  readFileBytes,
  readingFileBytes,
  releaseFileBytes,
  savePdf,
  showLoadError,
  showToast,
  toolHeadHtml,
  unlessOvertaken,
  whenOvertaken,
} from "../assets/helpers.js";
import { translate } from "../i18n/language.js";
import { barHtml, fileCardHtml, primaryButtonHtml } from "../kit/file-rows.js";
import { latestRequests } from "../kit/latest-open.js";
import {
  fillLargeImagesInPlace,
  openRenderDocument,
  preparePageImages,
  preparePageThreadDocument,
  startPageImages,
} from "../kit/page-images.js";
import { saveAs } from "../kit/save-flow.js";
import {
  addSignatureFromPhoto,
  closeSignatureModal,
  findSavedSignature,
  mountSignaturePad,
  onSignatureAdded,
  savedSignatures,
  signatureAction,
  signatureChipsHtml,
  signatureModalHtml,
  signatureState,
} from "./signature.js";

export const pageRenderWidth = 1500;
const pageImageQuality = 0.85;
const minPlacementWidth = 24;
const placementWidthShare = 0.28;
const placementHeightCap = 0.15;

// Kept for the whole run; nothing of it is stored.
export const signState = {
  signPath: null,
  signBytes: null, // as read at opening: the signed copy is built from these
  signLoadingTask: null,
  signDocument: null,
  signPageCount: 0,
  signPageImages: null, // the drawing of the open file's page images, stopped when another file replaces it
  signPages: [], // { w, h, img } in page units of the page as displayed; img an object URL of its JPEG
  signEarlyImages: new Map(), // index → { img }: page images that came before their page was measured
  placedSignatures: [], // { id, page, src, x, y, w, h }, later ones on top
  selectedPlacement: null,
  nextPlacementId: 1,
  pageRenderGeneration: 0,
};

// ---- geometry (page units, from the displayed page's top-left corner) ----

// min(high, max(low, value)): when high is below low, high wins.
export function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// A signature of sw × sh pixels on a page of W × H: 0.28 of the page's width,
// at most 0.15 of its height, the aspect ratio kept.
export function placementSize(sw, sh, W, H) {
  let w = placementWidthShare * W;
  let h = (w * sh) / sw;
  if (h > placementHeightCap * H) {
    h = placementHeightCap * H;
    w = (h * sw) / sh;
  }
  return { w, h };
}

// Centred across the page and on the part of the page box `page` (window
// rectangle) that the main view `view` shows, kept on the page.
export function placementBox(signature, W, H, page, view) {
  const { w, h } = placementSize(signature.w, signature.h, W, H);
  const scale = page.width / W;
  const visibleTop = Math.max(page.top, view.top);
  const visibleBottom = Math.min(page.bottom, view.bottom);
  const middle = (visibleTop + visibleBottom) / 2;
  return { x: (W - w) / 2, y: clamp((middle - page.top) / scale - h / 2, 0, H - h), w, h };
}

// The page box nearest to the height `middle`; the earlier one on a tie, 0
// when there is none.
export function nearestPageIndex(middle, rects) {
  let best = 0;
  let bestDistance = Infinity;
  rects.forEach((rect, index) => {
    let distance = 0;
    if (middle < rect.top) distance = rect.top - middle;
    else if (middle > rect.bottom) distance = middle - rect.bottom;
    if (distance < bestDistance) {
      best = index;
      bestDistance = distance;
    }
  });
  return best;
}

export function movedBox(start, dx, dy, W, H) {
  return {
    x: clamp(start.x + dx, 0, W - start.w),
    y: clamp(start.y + dy, 0, H - start.h),
    w: start.w,
    h: start.h,
  };
}

// From the bottom-right corner, by the horizontal movement only; the page's
// edges win over the minimum width.
export function resizedBox(start, dx, W, H) {
  const ratio = start.h / start.w;
  let w = clamp(start.w + dx, minPlacementWidth, W - start.x);
  let h = w * ratio;
  if (start.y + h > H) {
    h = H - start.y;
    w = h / ratio;
  }
  return { x: start.x, y: start.y, w, h };
}

export function placementStyle(placement, pages = signState.signPages) {
  const { w: W, h: H } = pages[placement.page];
  return (
    `left:${(placement.x / W) * 100}%;top:${(placement.y / H) * 100}%;` +
    `width:${(placement.w / W) * 100}%;height:${(placement.h / H) * 100}%`
  );
}

// ---- opening and rendering ----

// Of overlapping opens, the one asked for last takes the view.
const beginSignOpen = latestRequests();

// Pages asked of PDF.js at a time while measuring: one round trip to its
// worker for many pages, and an open that is overtaken stops within a batch.
const measuredTogether = 64;

// The sizes of pages `from` to `to` (1-based; by default every page) in page
// order, or null once `stillWanted` answers false. `onBatch(sizes, index)`
// sees each batch as it is measured, `index` the 0-based index of its first
// page.
export async function pageSizes(pdf, stillWanted = () => true, { from = 1, to = pdf.numPages, onBatch } = {}) {
  const sizes = [];
  for (let first = from; first <= to; first += measuredTogether) {
    if (!stillWanted()) return null;
    const last = Math.min(to, first + measuredTogether - 1);
    const numbers = Array.from({ length: last - first + 1 }, (_, i) => first + i);
    const batch = [];
    for (const page of await Promise.all(numbers.map((number) => pdf.getPage(number)))) {
      const { width, height } = page.getViewport({ scale: 1 });
      batch.push({ w: width, h: height });
    }
    if (!stillWanted()) return null;
    sizes.push(...batch);
    onBatch?.(batch, first - 1);
  }
  return stillWanted() ? sizes : null;
}

// Starts drawing the page images of `bytes` before the file is known to be
// good, so that the first is ready when the file is; they wait for `show`.
// Where no worker can draw, they are drawn with the page's own document once
// it is open.
function startSignPageImages(bytes, pageDocument, stillWanted) {
  const images = startPageImages(bytes, {
    fit: { width: pageRenderWidth },
    quality: pageImageQuality,
    stillWanted,
    pageThreadDocument: async () => ({ pdf: await pageDocument, release: () => {} }),
  });
  // A file refused or overtaken stops them; its failure is not the view's.
  images.finished.catch(() => {});
  return images;
}

// What an open loaded: released when another open overtook it, or when a
// file opened later replaces it. The bytes go last, once nothing reads them:
// the drawing is stopped and the document ended first, and the count reads
// them no more once `counted` has settled (at once when overtaken: it cuts no
// further piece then).
function releaseSignFile(loaded, counted = null) {
  const { task, images, bytes } = loaded;
  images?.stop();
  task?.destroy();
  loaded.bytes = null;
  if (!bytes) return;
  if (counted) counted.catch(() => {}).then(() => releaseFileBytes(bytes));
  else releaseFileBytes(bytes);
}

// The pages measured before a file takes the view; the rest are measured
// once it is shown and added to the column as they come.
const measuredBeforeShown = 1;

// Reads the file and, side by side, checks it with pdf-lib off the page's
// thread (what pdf-lib refuses, password-protected or damaged, is refused
// here; its document is dropped), opens it with PDF.js on the page's
// thread, measures its first page and draws its page images. The view waits
// for the check alone, not for every page's size: a refused file must leave
// the open one as it was, and measuring a long document is most of its
// opening. Answers what it loaded; null once the load error is shown, or
// once a later open overtook this one: from that moment its read is
// dropped when it arrives, its PDF.js document, page images and count are
// ended, and it shows nothing, its own failure included.
async function loadSignFile(path, stillLatest) {
  const loaded = { path, bytes: null, task: null, images: null };
  const shown = () => loaded.images !== null && signState.signPageImages === loaded.images;
  whenOvertaken(stillLatest, () => {
    if (!shown()) releaseSignFile(loaded);
  });
  let checked = null;
  try {
    prepareOpenCount();
    loaded.bytes = await unlessOvertaken(readFileBytes(path, stillLatest), stillLatest);
    loaded.task = openRenderDocument(loaded.bytes);
    // Drawn while this open is the latest one, and once it has taken the
    // view until another file replaces it.
    const wanted = () => shown() || stillLatest();
    loaded.images = startSignPageImages(loaded.bytes, loaded.task.promise, wanted);
    checked = countPagesOfOpen(loaded.bytes, stillLatest, { kept: true });
    const opened = unlessOvertaken(loaded.task.promise, stillLatest);
    const measured = opened.then((pdf) => pageSizes(pdf, stillLatest, { to: Math.min(pdf.numPages, measuredBeforeShown) }));
    [, loaded.pdf, loaded.pages] = await Promise.all([checked, opened, measured]);
  } catch (error) {
    // Nothing of a file that failed is held until the next open; a count
    // still going on (PDF.js refused the file first) keeps its bytes until
    // it ends.
    releaseSignFile(loaded, checked);
    if (isOvertaken(error) || !stillLatest()) return null;
    console.warn("sign: cannot open", error);
    showLoadError(path, error);
    return null;
  }
  if (loaded.pages === null) {
    releaseSignFile(loaded);
    return null;
  }
  return loaded;
}

// A refused file, or one overtaken by a later pick or drop, leaves the open
// document, its page images and its placements as they were.
export async function openSignFile(path) {
  if (!isPdfPath(path)) {
    showToast(translate("errOnlyPdf"), "error");
    return;
  }
  const stillLatest = beginSignOpen();
  const loaded = await loadSignFile(path, stillLatest);
  if (!loaded) return;
  if (!stillLatest()) {
    releaseSignFile(loaded);
    return;
  }
  takeSignFile(loaded);
}

function takeSignFile({ path, bytes, task, pdf, pages, images }) {
  signState.signPageImages?.stop();
  signState.signLoadingTask?.destroy();
  // A save under way keeps them until it is done.
  releaseFileBytes(signState.signBytes);
  const dropped = [...signState.signPages, ...signState.signEarlyImages.values()];
  Object.assign(signState, {
    signPath: path,
    signBytes: bytes,
    signLoadingTask: task,
    signDocument: pdf,
    signPageCount: pdf.numPages,
    signPages: pages,
    signEarlyImages: new Map(),
    signPageImages: images,
    placedSignatures: [],
    selectedPlacement: null,
  });
  busyState.render();
  for (const page of dropped) if (page.img) URL.revokeObjectURL(page.img);
  signState.pageRenderGeneration += 1;
  renderSignPages(signState.pageRenderGeneration);
  measureShownPages(signState.pageRenderGeneration);
}

// The sizes of the shown file's pages after those measured before it was
// shown, each batch added to the column in place as it comes (a re-render
// draws them from the state), until another file opens.
async function measureShownPages(generation) {
  const { signDocument: pdf, signPages: pages, signEarlyImages: early } = signState;
  const stillWanted = () => signState.pageRenderGeneration === generation;
  try {
    await pageSizes(pdf, stillWanted, {
      from: pages.length + 1,
      onBatch(batch, index) {
        batch.forEach((page, i) => {
          page.img = early.get(index + i)?.img;
          early.delete(index + i);
        });
        pages.push(...batch);
        const column = document.querySelector(".sign-pages");
        if (!column) return;
        const markup = batch.map((_, i) => pageHtml(signState, index + i)).join("");
        column.insertAdjacentHTML("beforeend", markup);
      },
    });
  } catch (error) {
    // The pages not measured are not shown; placing and saving still work
    // on the others.
    if (stillWanted()) console.warn("sign: measuring the pages stopped", error);
  }
}

// Fills in the page images of the file open now, until another file opens.
export async function renderSignPages(generation) {
  const { signPages: pages, signEarlyImages: early, signPageImages: images } = signState;
  const stillWanted = () => signState.pageRenderGeneration === generation;
  // One image after another, in page order, however long each takes to
  // decode. The view is re-rendered whole on every placement: object URLs
  // keep its markup small however many pages are in. An image may come
  // before its page is measured: it is kept until the page is added.
  let filled = Promise.resolve();
  images.show((index, url) => {
    if (index >= pages.length) {
      early.set(index, { img: url });
      return;
    }
    pages[index].img = url;
    filled = filled.then(() => fillLargeImagesInPlace("data-page-img", index, url, stillWanted));
  });
  try {
    await images.finished;
  } catch (error) {
    // The pages not rendered stay blank; placing and saving still work.
    if (stillWanted()) console.warn("sign: page rendering stopped", error);
  }
  if (stillWanted()) preparePageThreadDocument();
}

// ---- placing ----

export function visiblePageIndex(root = globalThis.document) {
  const view = root.querySelector("#main").getBoundingClientRect();
  const rects = [...root.querySelectorAll(".sign-page")].map((box) => box.getBoundingClientRect());
  return nearestPageIndex((view.top + view.bottom) / 2, rects);
}

export function placeSignature(signature) {
  const { signPages: pages } = signState;
  // Stored entries are unchecked: one without a usable size cannot be placed.
  if (pages.length === 0 || !(signature?.w > 0 && signature?.h > 0)) return;
  const index = visiblePageIndex();
  const pageBox = document.querySelector(`.sign-page[data-page="${index}"]`);
  if (!pageBox) return;
  const { w: W, h: H } = pages[index];
  const box = placementBox(signature, W, H, pageBox.getBoundingClientRect(), document.querySelector("#main").getBoundingClientRect());
  const id = signState.nextPlacementId;
  signState.nextPlacementId += 1;
  signState.placedSignatures.push({ id, page: index, src: String(signature.dataUrl), ...box });
  signState.selectedPlacement = id;
  busyState.render();
}

function markSelected(column) {
  for (const box of column.querySelectorAll(".placed")) {
    box.classList.toggle("selected", Number(box.dataset.item) === signState.selectedPlacement);
  }
}

// One pointer-down listener on the page column: select, move, resize. While
// a gesture runs only the one box's style changes.
export function enablePlacementDrag(column) {
  column.addEventListener("pointerdown", (down) => {
    if (down.target.closest("button")) return;
    const box = down.target.closest(".placed");
    if (!box) {
      if (signState.selectedPlacement !== null) {
        signState.selectedPlacement = null;
        markSelected(column);
      }
      return;
    }
    down.preventDefault();
    const placement = signState.placedSignatures.find((p) => p.id === Number(box.dataset.item));
    if (!placement) return;
    const { w: W, h: H } = signState.signPages[placement.page];
    const scale = box.closest(".sign-page").getBoundingClientRect().width / W;
    const resizing = down.target.closest("[data-resize]") !== null;
    const start = { x: placement.x, y: placement.y, w: placement.w, h: placement.h };
    signState.selectedPlacement = placement.id;
    markSelected(column);
    try {
      box.setPointerCapture(down.pointerId);
    } catch {
      // The pointer is already gone; its up event ends the gesture.
    }
    const move = (event) => {
      if (event.pointerId !== down.pointerId) return;
      const dx = (event.clientX - down.clientX) / scale;
      const dy = (event.clientY - down.clientY) / scale;
      Object.assign(placement, resizing ? resizedBox(start, dx, W, H) : movedBox(start, dx, dy, W, H));
      box.setAttribute("style", placementStyle(placement));
    };
    const end = (event) => {
      if (event.pointerId !== down.pointerId) return;
      box.removeEventListener("pointermove", move);
      box.removeEventListener("pointerup", end);
      box.removeEventListener("pointercancel", end);
    };
    box.addEventListener("pointermove", move);
    box.addEventListener("pointerup", end);
    box.addEventListener("pointercancel", end);
  });
}

function removePlacement(id) {
  signState.placedSignatures = signState.placedSignatures.filter((p) => p.id !== id);
  signState.selectedPlacement = null;
  busyState.render();
}

// The frame hands over every key press while Sign is the current tool.
function onSignKeyDown(event) {
  if (signatureState.signatureModal) {
    if (event.key === "Escape") {
      closeSignatureModal();
      busyState.render();
    }
    return;
  }
  if (signState.selectedPlacement === null || !document.querySelector(".sign-pages")) return;
  if (event.target?.closest?.("input, textarea, select")) return;
  if (event.key === "Delete" || event.key === "Backspace") removePlacement(signState.selectedPlacement);
}

// ---- saving ----

// Each distinct image is embedded once and drawn at its box: the box's
// bottom-left corner as displayed, turned by the page's rotation, so the
// signature stands upright on a rotated page too. Page units are those of
// the viewport, which counts a page's /UserUnit in: the corner is converted
// back by the viewport, the size by that unit.
export async function stampPlacements(bytes, pdf, placements) {
  const doc = await PDFDocument.load(bytes);
  const images = new Map();
  for (const placement of placements) {
    let image = images.get(placement.src);
    if (!image) {
      image = await doc.embedPng(placement.src);
      images.set(placement.src, image);
    }
    const viewport = (await pdf.getPage(placement.page + 1)).getViewport({ scale: 1 });
    const [x, y] = viewport.convertToPdfPoint(placement.x, placement.y + placement.h);
    const unit = viewport.userUnit || 1;
    doc.getPage(placement.page).drawImage(image, {
      x,
      y,
      width: placement.w / unit,
      height: placement.h / unit,
      rotate: degrees(viewport.rotation),
    });
  }
  return doc;
}

export async function saveSigned() {
  const { signPath, signBytes, signDocument, placedSignatures } = signState;
  if (!signPath || placedSignatures.length === 0) return;
  // The bytes stay whole while the dialog is open and the copy is made,
  // even if another file is shown meanwhile.
  await readingFileBytes(signBytes, () =>
    saveAs(outputFileName(signPath, "_signed.pdf"), async (output) => {
      // The placements as they stand when the user asked.
      const placements = placedSignatures.map((p) => ({ ...p }));
      await savePdf(output, await stampPlacements(signBytes, signDocument, placements));
    }),
  );
}

// ---- the view ----

function placedHtml(placement, state) {
  const selected = placement.id === state.selectedPlacement ? " selected" : "";
  return (
    `<div class="placed${selected}" data-item="${placement.id}" style="${placementStyle(placement, state.signPages)}">` +
    `<img src="${escapeHtml(placement.src)}" alt="" draggable="false">` +
    `<button class="placed-del" data-action="delitem" data-id="${placement.id}" title="${translate("remove")}">` +
    `${iconSvg(iconPaths.remove)}</button><span class="placed-resize" data-resize></span></div>`
  );
}

// The file's page count; while its pages are still being measured the
// column holds fewer.
const pageCountOf = (state) => Math.max(state.signPageCount ?? 0, state.signPages.length);

function pageHtml(state, index) {
  const page = state.signPages[index];
  const source = page.img ? ` src="${page.img}"` : "";
  const placed = state.placedSignatures.filter((p) => p.page === index).map((p) => placedHtml(p, state));
  return (
    `<div class="sign-page" data-page="${index}" style="aspect-ratio:${page.w} / ${page.h}">` +
    `<img data-page-img="${index}"${source} alt="" draggable="false" loading="lazy">${placed.join("")}</div>` +
    `<div class="page-caption">${index + 1} / ${pageCountOf(state)}</div>`
  );
}

function pagesHtml(state) {
  return `<div class="sign-pages">${state.signPages.map((_, index) => pageHtml(state, index)).join("")}</div>`;
}

export function signView(state = signState, saved = savedSignatures(), busy = busyState.busy) {
  const head = toolHeadHtml("sign", "signDesc");
  const dialog = signatureModalHtml();
  if (!state.signPath) return head + dropzoneHtml("dropOne") + dialog;
  const placedCount = state.placedSignatures.length;
  return (
    head +
    fileCardHtml({ path: state.signPath, name: baseName(state.signPath) }, pageCountText(pageCountOf(state))) +
    `<div class="sig-bar">${signatureChipsHtml(saved)}` +
    `<button class="ghost sm new-sig" data-action="new-sig">+ ${translate("newSignature")}</button></div>` +
    `<p class="hint sig-hint">${translate(saved.length > 0 ? "signHint" : "signHintFirst")}</p>` +
    pagesHtml(state) +
    barHtml(
      `<span class="muted">${translate("placedCount").replace("{n}", placedCount)}</span>`,
      primaryButtonHtml("save", busyLabel("signSaveBtn", busy), busy || placedCount === 0),
      { sticky: true },
    ) +
    dialog
  );
}

// ---- the descriptor ----

onSignatureAdded((signature) => {
  if (signState.signPath) placeSignature(signature);
});

async function action(name, element) {
  if (name === "pick") {
    const [path] = await pickFiles("pdf", false);
    if (path) await openSignFile(path);
  } else if (name === "place") {
    const signature = findSavedSignature(element.dataset.sig);
    if (signature) placeSignature(signature);
  } else if (name === "delitem") {
    removePlacement(Number(element.dataset.id));
  } else if (name === "save") {
    await saveSigned();
  } else {
    await signatureAction(name, element);
  }
}

function drop(paths) {
  const [first] = paths;
  if (signatureState.signatureModal === "upload" && isImagePath(first)) return addSignatureFromPhoto(first);
  return openSignFile(first);
}

function mounted() {
  preparePageImages();
  prepareOpenCount();
  // Starting a worker holds the page's thread for a few tenths of a second:
  // before the first file comes, and later once the page images are in.
  if (!signState.signPath) preparePageThreadDocument();
  const column = document.querySelector(".sign-pages");
  if (column) enablePlacementDrag(column);
  mountSignaturePad();
}

export const signTool = {
  id: "sign",
  icon: "M4 19c3-1 4-6 7-6s1 5 4 5 3-3 5-3M4 21h16",
  ready: true,
  render: () => signView(),
  mounted,
  action,
  drop,
  keydown: onSignKeyDown,
};
