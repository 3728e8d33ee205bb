// The organize tool: one PDF shown as a grid of page cards that the user
// turns, deletes and drags into a new order. Editing changes only the list
// of entries; the document is built when saving, from the bytes read when the
// file was opened. Thumbnails arrive in the background, one page at a time,
// and are kept by page index in the opened file, so no edit renders again.
import { PDFDocument, degrees } from "pdf-lib";
import {
  baseName,
  busyLabel,
  busyState,
  dropzoneHtml,
  iconPaths,
  iconSvg,
  countPagesOfOpen,
  isOvertaken,
  keepToastClear,
  outputFileName,
  pageCountText,
  prepareOpenCount,
  readFileBytes,
  readingFileBytes,
  releaseFileBytes,
  savePdf,
  showLoadError,
  toolHeadHtml,
  unlessOvertaken,
  whenOvertaken,
} from "../assets/helpers.js";
import { parsePdf } from "../assets/pdf-parse.js";
import { translate } from "../i18n/language.js";
import { barHtml, fileCardHtml, primaryButtonHtml } from "../kit/file-rows.js";
import { pdfIntake, pickForIntake, takeFirstFile } from "../kit/intake.js";
import { latestRequests } from "../kit/latest-open.js";
import { fillImagesInPlace, preparePageImages, startPageImages } from "../kit/page-images.js";
import { saveAs } from "../kit/save-flow.js";

// A page entry: `src`, the page's 0-based index in the opened file, and
// `rot`, the user's turn in degrees, a multiple of 90 left as it adds up
// (four turns left are -360) and normalised only when saving.
export const organizeState = {
  organizePath: null,
  organizeBytes: null,
  organizePages: [],
  organizePageCount: 0,
  organizeThumbs: new Map(),
  cancelThumbnails: null,
  // How many of the list's cards the view draws, from the first; undefined:
  // all of them. A file just opened draws its cards a few turns at a time.
  organizeCardsDrawn: undefined,
};

export const thumbnailDisplayHeight = 170;
const thumbnailQuality = 0.8;
const dragThreshold = 6;

// 0 to 359 for any whole angle, negative or beyond a full turn.
export function normalizeAngle(angle) {
  return ((angle % 360) + 360) % 360;
}

function freshPages(count) {
  return Array.from({ length: count }, (_, src) => ({ src, rot: 0 }));
}

// ---- thumbnails ----

// Starts rendering every page in the background at twice the display
// height; the images wait, in page order, for `show`. A failure ends the
// rendering with a console line: the pages not yet delivered keep no image.
// Object URLs, not data URLs: a thousand data URLs in the grid's markup were
// megabytes to build and parse again on every re-render. Once `stillWanted`
// answers false no further page is drawn.
function startThumbnails(bytes, displayHeight, stillWanted) {
  const thumbnails = startPageImages(bytes, { fit: { height: 2 * displayHeight }, quality: thumbnailQuality, stillWanted });
  thumbnails.finished.catch((error) => {
    if (!thumbnails.stopped) console.error("thumbnail error", error);
  });
  return thumbnails;
}

// Renders every page in the background and answers at once with the function
// that cancels it.
export function renderThumbnails(bytes, displayHeight, onThumb) {
  const thumbnails = startThumbnails(bytes, displayHeight);
  thumbnails.show(onThumb);
  return thumbnails.stop;
}

// ---- opening ----

// The bytes and the page count, or null once the load error is shown, or
// once a later open has overtaken this one. The count is taken off the page's
// thread from a copy, so the bytes stay here; meanwhile the thumbnails start,
// so the first is ready when the cards are. They are drawn while this open is
// the latest or its file is the one shown. An open overtaken while it loads
// ends at that moment: the bytes arriving for it are dropped, its thumbnails
// and its count are stopped, and it shows nothing, its failure included; one
// shown goes on drawing until the next file is shown, whether or not a later
// open is still loading.
async function readOrganizeFile(path, stillLatest) {
  let thumbnails = null;
  let bytes = null;
  let taken = false;
  const shown = () => bytes !== null && organizeState.organizeBytes === bytes;
  // Its bytes are given back once the thumbnails are stopped; the count,
  // overtaken, cuts no further piece of them.
  const letGo = () => {
    thumbnails?.stop();
    releaseFileBytes(bytes);
    bytes = null;
  };
  whenOvertaken(stillLatest, () => {
    if (!shown() && !taken) letGo();
  });
  try {
    prepareOpenCount();
    bytes = await unlessOvertaken(readFileBytes(path, stillLatest), stillLatest);
    thumbnails = startThumbnails(bytes, thumbnailDisplayHeight, () => stillLatest() || shown());
    const pageCount = await countPagesOfOpen(bytes, stillLatest, { kept: true });
    // From here the intake decides: shown, or handed back through `release`.
    taken = true;
    return { path, bytes, pageCount, thumbnails };
  } catch (error) {
    // Nothing of a file that failed is held until the next open.
    letGo();
    if (!isOvertaken(error) && stillLatest()) showLoadError(path, error);
    return null;
  }
}

// An open overtaken once it has loaded hands back its rendering: the
// renderers close its document, and the images made but never shown are
// dropped, and then its bytes.
const organizeIntake = {
  ...pdfIntake,
  load: readOrganizeFile,
  beginOpen: latestRequests(),
  release: ({ thumbnails, bytes }) => {
    thumbnails.stop();
    releaseFileBytes(bytes);
  },
};

// The cards of a file just opened: a window's worth at once, then as many
// more after each painted frame. Drawn all in one go, the 180 cards of a
// large scan were laid out in one task of 200-300 ms while the page renderers
// kept every core busy, and the window stood still that long; each card's
// cost is its own elements, so a few dozen at a time keep every frame short.
export const cardsAtOnce = 36;
let cardRound = 0;

// Also ends the drawing of the file before, whose grid is gone.
function drawCardsInTurns() {
  cardRound += 1;
  const round = cardRound;
  if (organizeState.organizeCardsDrawn === undefined) return;
  const step = () => {
    if (round !== cardRound) return;
    const grid = document.getElementById("page-grid");
    const pages = organizeState.organizePages;
    // Not on screen (another tool, no pages left): the next render draws every card.
    if (!grid) {
      organizeState.organizeCardsDrawn = undefined;
      return;
    }
    const from = grid.children.length;
    const to = Math.min(pages.length, from + cardsAtOnce);
    const cards = pages.slice(from, to).map((entry, i) => pageCardHtml(entry, from + i, organizeState.organizeThumbs));
    grid.insertAdjacentHTML("beforeend", cards.join(""));
    if (to < pages.length) {
      organizeState.organizeCardsDrawn = to;
      afterPaint(step);
    } else {
      organizeState.organizeCardsDrawn = undefined;
    }
  };
  afterPaint(step);
}

const afterPaint = (run) => requestAnimationFrame(() => setTimeout(run, 0));

function takeOpenedFile({ path, bytes, pageCount, thumbnails }) {
  organizeState.cancelThumbnails?.();
  // A save under way keeps them until it is done.
  releaseFileBytes(organizeState.organizeBytes);
  const dropped = organizeState.organizeThumbs;
  const thumbs = new Map();
  Object.assign(organizeState, {
    organizePath: path,
    organizeBytes: bytes,
    organizePageCount: pageCount,
    organizePages: freshPages(pageCount),
    organizeThumbs: thumbs,
    organizeCardsDrawn: pageCount > cardsAtOnce ? cardsAtOnce : undefined,
  });
  busyState.render();
  drawCardsInTurns();
  // No card shows the old file's images any more.
  for (const url of dropped.values()) URL.revokeObjectURL(url);
  thumbnails.show((index, url) => {
    thumbs.set(index, url);
    fillImagesInPlace("data-thumb", index, url);
  });
  organizeState.cancelThumbnails = thumbnails.stop;
}

// A refused or unreadable file leaves the open document, its edits and its
// rendering as they were; so does an open that a later one overtook.
export async function openOrganizeFile(path) {
  const opened = await takeFirstFile([path], organizeIntake);
  if (opened) takeOpenedFile(opened);
}

// ---- saving ----

// The pages of `bytes` at the entries' indices, in the entries' order, each
// turned by its entry; an entry without a turn keeps the page's rotation as
// it was copied.
export async function buildOrganizedDocument(bytes, entries) {
  const source = await parsePdf(bytes);
  const out = await PDFDocument.create();
  const copied = await out.copyPages(source, entries.map((entry) => entry.src));
  copied.forEach((page, i) => {
    const { rot } = entries[i];
    if (rot !== 0) page.setRotation(degrees(normalizeAngle(page.getRotation().angle + rot)));
    out.addPage(page);
  });
  return out;
}

export async function saveOrganized() {
  // The document and the list as they were when the user asked.
  const { organizePath: path, organizeBytes: bytes } = organizeState;
  const entries = organizeState.organizePages.map((entry) => ({ ...entry }));
  if (!path || entries.length === 0) return;
  // The bytes stay whole while the dialog is open and the copy is made,
  // even if another file is shown meanwhile.
  await readingFileBytes(bytes, () =>
    saveAs(outputFileName(path, "_edited.pdf"), async (output) => {
      await savePdf(output, await buildOrganizedDocument(bytes, entries));
    }),
  );
}

// ---- editing ----

// The list position of an entry taken from `from` and put back before the
// entry that held `target`.
function landingPosition(from, target) {
  return target > from ? target - 1 : target;
}

// Moves the entry at `from` so that it lands before the entry that held
// list position `target` (the list's length: at the end). False when that
// changes nothing.
export function moveEntry(list, from, target) {
  const to = landingPosition(from, target);
  if (to === from) return false;
  const [entry] = list.splice(from, 1);
  list.splice(to, 0, entry);
  return true;
}

const turnBy = { rotl: -90, rotr: 90, "rotall-l": -90, "rotall-r": 90 };

// The list change an action makes; false when it makes none.
export function applyOrganizeAction(state, name, index) {
  const pages = state.organizePages;
  const entryAction = name === "rotl" || name === "rotr" || name === "del";
  if (entryAction && !(Number.isInteger(index) && index >= 0 && index < pages.length)) return false;
  if (name === "rotl" || name === "rotr") pages[index].rot += turnBy[name];
  else if (name === "del") pages.splice(index, 1);
  else if (name === "rotall-l" || name === "rotall-r") for (const entry of pages) entry.rot += turnBy[name];
  else if (name === "reset") state.organizePages = freshPages(state.organizePageCount);
  else return false;
  return true;
}

// ---- drag reordering ----

function clearDropMarks(grid) {
  for (const card of grid.querySelectorAll(".drop-before, .drop-after")) card.classList.remove("drop-before", "drop-after");
}

// One gesture from a press on `card`: moves and the release are heard on the
// window, so they count wherever the pointer goes.
function followGesture(grid, card, press) {
  const start = Number(card.dataset.idx);
  let dragging = false;
  let target = null;

  const onMove = (event) => {
    if (!dragging) {
      if (Math.hypot(event.clientX - press.clientX, event.clientY - press.clientY) < dragThreshold) return;
      dragging = true;
      card.classList.add("dragging");
      document.body.classList.add("is-dragging");
    }
    clearDropMarks(grid);
    target = null;
    const over = document.elementFromPoint(event.clientX, event.clientY)?.closest(".page-card");
    if (!over || over === card || !grid.contains(over)) return;
    const box = over.getBoundingClientRect();
    const position = Number(over.dataset.idx);
    if (event.clientX > box.left + box.width / 2) {
      over.classList.add("drop-after");
      target = position + 1;
    } else {
      over.classList.add("drop-before");
      target = position;
    }
  };

  const onRelease = () => {
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onRelease);
    document.body.classList.remove("is-dragging");
    card.classList.remove("dragging");
    clearDropMarks(grid);
    if (!dragging || target === null) return;
    if (moveEntry(organizeState.organizePages, start, target)) showChange(() => moveCard(grid, start, landingPosition(start, target)));
  };

  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", onRelease);
}

export function enablePageDrag(grid) {
  grid.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || busyState.busy) return;
    const card = event.target.closest(".page-card");
    if (!card || !grid.contains(card) || event.target.closest("button")) return;
    followGesture(grid, card, event);
  });
}

// ---- view ----

function pageButtonHtml(action, index, key, icon, danger = false) {
  return (
    `<button class="icon sm${danger ? " danger" : ""}" data-action="${action}" data-i="${index}" ` +
    `title="${translate(key)}">${iconSvg(icon)}</button>`
  );
}

// What a card shows of its entry's turn and of its list position, written
// alike into the markup and into a card patched in place.
const turnStyle = (rot) => `transform: rotate(${rot}deg)`;
const pageNumber = (index) => String(index + 1);

function pageCardHtml(entry, index, thumbs) {
  // Our own object URLs: nothing in them needs escaping.
  const url = thumbs.get(entry.src);
  const source = url ? ` src="${url}"` : "";
  return (
    `<div class="page-card" data-idx="${index}"><div class="thumb">` +
    `<img data-thumb="${entry.src}"${source} style="${turnStyle(entry.rot)}" draggable="false" alt="">` +
    `</div><div class="page-foot"><span class="page-num">${pageNumber(index)}</span><span class="page-tools">` +
    pageButtonHtml("rotl", index, "rotateLeft", iconPaths.rotateLeft) +
    pageButtonHtml("rotr", index, "rotateRight", iconPaths.rotateRight) +
    pageButtonHtml("del", index, "deletePage", iconPaths.trash, true) +
    `</span></div></div>`
  );
}

function toolbarHtml() {
  const button = (action, icon, key) =>
    `<button class="ghost sm" data-action="${action}">${icon ? iconSvg(icon) : ""}${translate(key)}</button>`;
  return (
    `<div class="toolbar">` +
    button("rotall-l", iconPaths.rotateLeft, "rotateAllLeft") +
    button("rotall-r", iconPaths.rotateRight, "rotateAllRight") +
    button("reset", null, "reset") +
    `<span class="spacer"></span><span class="muted">${translate("dragHint")}</span></div>`
  );
}

function fileMetaText(state) {
  const count = state.organizePages.length;
  const removed = state.organizePageCount - count;
  return pageCountText(count) + (removed > 0 ? ` · ${translate("removedN").replace("{n}", removed)}` : "");
}

export function organizeView(state = organizeState, busy = busyState.busy) {
  const head = toolHeadHtml("organize", "organizeDesc");
  const path = state.organizePath;
  if (!path) return head + dropzoneHtml("dropOne");
  const pages = state.organizePages;
  const removed = state.organizePageCount - pages.length;
  const meta = fileMetaText(state);
  // A file of no pages has nothing to show, and nothing was removed from it.
  let body = "";
  if (pages.length > 0) {
    const drawn = pages.slice(0, state.organizeCardsDrawn ?? pages.length);
    body = `<div id="page-grid" class="page-grid">${drawn.map((entry, i) => pageCardHtml(entry, i, state.organizeThumbs)).join("")}</div>`;
  } else if (removed > 0) {
    body = `<p class="hint">${translate("allRemoved")}</p>`;
  }
  return (
    head +
    fileCardHtml({ path, name: baseName(path) }, meta) +
    toolbarHtml() +
    body +
    barHtml("", primaryButtonHtml("save", busyLabel("saveBtn", busy), pages.length === 0 || busy), { sticky: true })
  );
}

// ---- the grid patched in place ----

// Every other change in the frame re-renders the whole view from state. The
// grid is the exception: a document of thousands of pages is tens of
// thousands of elements, and drawing them all again took seconds for a click
// that turns one card (one image's transform), deletes one (one card out, the
// ones after it numbered again) or moves one (the cards between numbered
// again). So those changes are made to the cards on screen, writing the same
// values the markup functions write; what a patch does not cover (undo,
// the last page deleted, a new file, the language, the busy state) still
// re-renders from state, and `organizeView` stays what every render draws.
// The cards' order on screen is the list's order, so card i is entry i; while
// a file's cards are still being drawn the grid holds only the first ones,
// and a patch changes those, the rest being drawn from the list as it is by
// then.

// Runs `patch`; when it cannot patch (no grid on screen, the grid emptied),
// re-renders instead.
function showChange(patch) {
  if (patch()) keepToastClear();
  else busyState.render();
}

// Cards `from` to `to` (inclusive) get their list position again: the card's
// `data-idx`, its page number and its buttons' `data-i`, found where
// `pageCardHtml` puts them.
function numberCards(grid, from, to) {
  let card = grid.children[from];
  for (let i = from; i <= to; i += 1, card = card.nextElementSibling) {
    const position = String(i);
    card.setAttribute("data-idx", position);
    const [number, tools] = card.lastElementChild.children;
    number.firstChild.data = pageNumber(i);
    for (const button of tools.children) button.setAttribute("data-i", position);
  }
}

function turnCard(card, entry) {
  card.querySelector("img").setAttribute("style", turnStyle(entry.rot));
}

// The grid after `moveEntry` took the card at `from` to `to`.
function moveCard(grid, from, to) {
  if (!grid.isConnected) return false;
  const card = grid.children[from];
  card.remove();
  grid.insertBefore(card, grid.children[to] ?? null);
  numberCards(grid, Math.min(from, to), Math.max(from, to));
  return true;
}

// The grid after `applyOrganizeAction` made the change `name` at `index`;
// false when only a re-render shows it.
function patchGrid(name, index) {
  const grid = document.getElementById("page-grid");
  const pages = organizeState.organizePages;
  if (!grid || pages.length === 0) return false;
  if (name === "rotl" || name === "rotr") {
    turnCard(grid.children[index], pages[index]);
  } else if (name === "rotall-l" || name === "rotall-r") {
    [...grid.children].forEach((card, i) => turnCard(card, pages[i]));
  } else if (name === "del") {
    grid.children[index].remove();
    numberCards(grid, index, grid.children.length - 1);
    document.querySelector("#main .file-meta").textContent = fileMetaText(organizeState);
  } else {
    return false;
  }
  return true;
}

// ---- the descriptor ----

async function action(name, element) {
  if (name === "pick") {
    const [path] = await pickForIntake(pdfIntake, false);
    if (path) await openOrganizeFile(path);
  } else if (name === "save") {
    await saveOrganized();
  } else {
    const index = Number(element?.dataset.i);
    if (applyOrganizeAction(organizeState, name, index)) showChange(() => patchGrid(name, index));
  }
}

function mounted() {
  preparePageImages();
  prepareOpenCount();
  const grid = document.getElementById("page-grid");
  if (grid) enablePageDrag(grid);
}

export const organizeTool = {
  id: "organize",
  icon: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  ready: true,
  render: () => organizeView(organizeState),
  mounted,
  action,
  drop: (paths) => openOrganizeFile(paths[0]),
};
