// Placing signatures in the real window with real pointer input, and what
// the signed copy holds: each image drawn exactly at its box (the matrix at
// its Do against the box), upright on rotated and offset pages (rendered with
// pdftoppm), and one image object per distinct signature.

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "./bounded-test.js";
import { readFileSync } from "node:fs";

import { PDFDocument, PDFName, PDFNumber } from "pdf-lib";
import { dialogTitles, findWindow, pressKeys, saveInFolder } from "./desktop.js";
import { startApp } from "./harness.js";
import {
  clickPastToast,
  elementPoint,
  imageDrawings,
  imageObjectCount,
  lastShownToast,
  openTool,
  pickInDialog,
  pointerClick,
  pointerDrag,
  recordToasts,
  renderCropBox,
  renderPage,
  resetMainWindow,
  toastOverBars,
  waitForScript,
  writeMixedPdf,
} from "./web-fixtures.js";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const corpusFile = path.join(repoRoot, "../shared/corpus/pypdf-samples__026-latex-multicolumn_multicolumn.pdf");
const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-sign-place-"));
const mixed = path.join(files, "mixed.pdf");
const pages = [
  { size: [612, 792] },
  { size: [595, 842], rotate: 90 },
  { size: [612, 792], rotate: 270 },
  { mediaBox: [50, 100, 500, 700] },
  { mediaBox: [-100, -50, 600, 400], rotate: 180 },
  { size: [612, 792], cropBox: [100, 150, 300, 400], rotate: 90 },
  // Its unit is 2/72 inch: shown, and measured by PDF.js, as 600 × 800.
  { size: [300, 400], userUnit: 2 },
];

let app;

before(async () => {
  await writeMixedPdf(mixed, pages);
  resetMainWindow();
  app = await startApp();
  await openTool(app, "sign");
  await recordToasts(app);
  // The pointer as the page received it, to hold each gesture's result against.
  await app.script(`window.pointerTrail = [];
    for (const type of ["pointerdown", "pointermove", "pointerup"]) {
      document.addEventListener(type, (e) => window.pointerTrail.push({ type, x: e.clientX, y: e.clientY }), true);
    }`);
});

// The movement of the last press-to-release as the page received it.
async function gestureDelta() {
  // A busy page may take a moment to take in the release.
  await waitForScript(app, `const t = window.pointerTrail; const down = t.findLastIndex((e) => e.type === "pointerdown");
    return down >= 0 && t.some((e, i) => i > down && e.type === "pointerup")`);
  const trail = await app.script("return window.pointerTrail");
  const down = trail.findLastIndex((e) => e.type === "pointerdown");
  const up = trail.findIndex((e, i) => i > down && e.type === "pointerup");
  return { dx: trail[up].x - trail[down].x, dy: trail[up].y - trail[down].y };
}

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

const click = (selector) => clickPastToast(app, selector);

async function openPdf(file, count) {
  await pickInDialog(app, '[data-action="pick"]', file);
  await waitForScript(app, `return document.querySelectorAll(".sign-page").length === ${count} && document.querySelector(".file-name").textContent === ${JSON.stringify(path.basename(file))}`);
}

// A "Γ" in blue: a bar along the top and one down the left, so any turn or
// mirror of the stamped image shows.
async function drawGammaSignature() {
  await click(".new-sig");
  await waitForScript(app, 'return document.querySelector("#sig-canvas") !== null');
  await click('.swatch[data-color="#1d3fbf"]');
  const at = (fx, fy) => elementPoint(app, "#sig-canvas", { fx, fy });
  for (let i = 0; i < 3; i += 1) await pointerDrag([await at(0.3, 0.2 + 0.02 * i), await at(0.7, 0.2 + 0.02 * i)]);
  for (let i = 0; i < 3; i += 1) await pointerDrag([await at(0.3 + 0.01 * i, 0.2), await at(0.3 + 0.01 * i, 0.8)]);
  await click('[data-action="save-sig"]');
  await waitForScript(app, 'return document.querySelector(".modal-backdrop") === null');
}

async function scrollToPage(index) {
  await app.script(`document.querySelector('.sign-page[data-page="${index}"]').scrollIntoView({ block: "center" })`);
  await waitForScript(app, `const r = document.querySelector('.sign-page[data-page="${index}"]').getBoundingClientRect();
    const m = document.querySelector("#main").getBoundingClientRect(); const mid = (m.top + m.bottom) / 2;
    return r.top <= mid && r.bottom >= mid`);
  // Settled: the same scroll position twice in a row.
  let last = null;
  for (let i = 0; i < 50; i += 1) {
    const now = await app.script('return document.querySelector("#main").scrollTop');
    if (now === last) break;
    last = now;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The placements on page `index` as the view shows them, in page units of the
// displayed page, and the page's scale (CSS pixels per unit).
async function placementsOn(index, W, H) {
  const found = await app.script(
    `const page = document.querySelector('.sign-page[data-page="${index}"]');
     return { width: page.getBoundingClientRect().width,
       boxes: [...page.querySelectorAll(".placed")].map((b) => ({ id: b.dataset.item, style: b.style.cssText,
         left: parseFloat(b.style.left), top: parseFloat(b.style.top), width: parseFloat(b.style.width), height: parseFloat(b.style.height) })) };`,
  );
  return {
    scale: found.width / W,
    boxes: found.boxes.map((b) => ({ id: b.id, x: (b.left * W) / 100, y: (b.top * H) / 100, w: (b.width * W) / 100, h: (b.height * H) / 100 })),
  };
}

// The page as displayed: its visible box in PDF coordinates, its rotation, its
// /UserUnit, and the point of default user space shown at (u, v) from the
// displayed top-left, u and v in displayed units (user units times the unit).
async function displayedPages(file) {
  const doc = await PDFDocument.load(readFileSync(file));
  return doc.getPages().map((page) => {
    const { x, y, width, height } = page.getCropBox();
    const rotate = ((page.getRotation().angle % 360) + 360) % 360;
    const unit = page.node.lookupMaybe(PDFName.of("UserUnit"), PDFNumber)?.asNumber() ?? 1;
    const turned = rotate === 90 || rotate === 270;
    const [x0, y0, x1, y1] = [x, y, x + width, y + height];
    const inUserSpace = {
      0: (u, v) => [x0 + u, y1 - v],
      90: (u, v) => [x0 + v, y0 + u],
      180: (u, v) => [x1 - u, y0 + v],
      270: (u, v) => [x1 - v, y1 - u],
    }[rotate];
    const toPdf = (u, v) => inUserSpace(u / unit, v / unit);
    return { W: (turned ? height : width) * unit, H: (turned ? width : height) * unit, rotate, unit, toPdf };
  });
}

// The matrix that maps the image's unit square onto the box: its bottom-left
// corner as displayed at the origin, the bottom edge along x, the left edge along y.
function expectedMatrix(box, toPdf) {
  const [ex, ey] = toPdf(box.x, box.y + box.h);
  const [rx, ry] = toPdf(box.x + box.w, box.y + box.h);
  const [tx, ty] = toPdf(box.x, box.y);
  return [rx - ex, ry - ey, tx - ex, ty - ey, ex, ey];
}

function assertMatrix(actual, expected, what) {
  for (let i = 0; i < 6; i += 1) {
    assert.ok(Math.abs(actual[i] - expected[i]) < 0.01, `${what}: [${actual.map((v) => v.toFixed(3))}] against [${expected.map((v) => v.toFixed(3))}]`);
  }
}

// Blue ink in the rendering at 72 dpi (one pixel per unit): its bounding box
// and how much lies in the top-left and the bottom-right quarter of the box.
function blueInk(image, box) {
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  const blue = (x, y) => {
    const i = (y * image.width + x) * 3;
    const [r, g, b] = [image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]];
    return b > 120 && b - r > 60 && b - g > 30;
  };
  for (let y = 0; y < image.height; y += 1) {
    for (let x = 0; x < image.width; x += 1) {
      if (!blue(x, y)) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  let topLeft = 0;
  let bottomRight = 0;
  const midX = box.x + box.w / 2;
  const midY = box.y + box.h / 2;
  for (let y = Math.floor(box.y); y < box.y + box.h && y < image.height; y += 1) {
    for (let x = Math.floor(box.x); x < box.x + box.w && x < image.width; x += 1) {
      if (!blue(x, y)) continue;
      if (x < midX && y < midY) topLeft += 1;
      if (x > midX + 2 && y > midY + 2) bottomRight += 1;
    }
  }
  return { left, top, right, bottom, topLeft, bottomRight };
}

async function saveInto(name) {
  await app.script("window.toastLog = []");
  await click('[data-action="save"]');
  await saveInFolder(dialogTitles.save, files);
  const toast = await lastShownToast(app, { timeoutMs: 30000 });
  assert.equal(toast.text, `Saved: ${name}Show in folder`);
  // Above the sticky bar at the bottom, not over its "Save signed PDF"; still at the right edge.
  const shown = await toastOverBars(app);
  assert.deepEqual(shown.covered, []);
  assert.equal(shown.toast.right, shown.width - 22);
  return path.join(files, name);
}

test("rotated, offset and cropped pages: each signature stamped on its box, upright, one image for all", async () => {
  await openPdf(mixed, pages.length);
  const shown = await displayedPages(mixed);
  await drawGammaSignature();
  // Placed at once on the page in view; a second placement of the same one.
  await pointerClick(await elementPoint(app, ".sig-chip"));
  await waitForScript(app, 'return document.querySelectorAll(".placed").length === 2');
  for (let index = 1; index < pages.length; index += 1) {
    await scrollToPage(index);
    await pointerClick(await elementPoint(app, ".sig-chip"));
    await waitForScript(app, `return document.querySelectorAll('.sign-page[data-page="${index}"] .placed').length === 1`);
    // Towards the top-left, away from the middle, so a wrong turn would show.
    const { W, H } = shown[index];
    const before = (await placementsOn(index, W, H)).boxes[0];
    const from = await elementPoint(app, `.sign-page[data-page="${index}"] .placed`);
    await pointerDrag([from, { x: from.x - 60, y: from.y - 50 }]);
    const { dx, dy } = await gestureDelta();
    const { boxes, scale } = await placementsOn(index, W, H);
    const moved = boxes[0];
    const what = `page ${index + 1}: from ${JSON.stringify(before)} by ${dx}, ${dy} px to ${JSON.stringify(moved)}`;
    assert.ok(Math.abs(moved.x - Math.max(0, before.x + dx / scale)) < 0.02, what);
    assert.ok(Math.abs(moved.y - Math.max(0, before.y + dy / scale)) < 0.02, what);
    assert.ok(dx < -30 && dy < -30, `${what}: the pointer went up and left`);
    assert.ok(Math.abs(moved.w - before.w) < 0.02, "a move keeps the size");
  }
  // The two on the first page apart from each other.
  const firstTwo = await app.script('return [...document.querySelectorAll(\'.sign-page[data-page="0"] .placed\')].length');
  assert.equal(firstTwo, 2);
  await scrollToPage(0);
  const second = await elementPoint(app, '.sign-page[data-page="0"] .placed:last-of-type');
  await pointerDrag([second, { x: second.x + 40, y: second.y + 120 }]);

  const out = await saveInto("mixed_signed.pdf");
  assert.equal(await imageObjectCount(out), 1);
  const refs = new Set();
  for (const [index, page] of shown.entries()) {
    const { boxes } = await placementsOn(index, page.W, page.H);
    const drawings = await imageDrawings(out, index);
    assert.equal(drawings.length, boxes.length, `page ${index + 1}: one drawing per placement`);
    for (const [i, box] of boxes.entries()) {
      assertMatrix(drawings[i].matrix, expectedMatrix(box, page.toPdf), `page ${index + 1}, placement ${i + 1}`);
      refs.add(drawings[i].ref);
    }
    if (index === 0) continue;
    const [box] = boxes;
    // pdftoppm takes no account of /UserUnit: at 72 dpi times the unit, one pixel per displayed unit.
    const image = await renderCropBox(out, index, 72 * page.unit);
    assert.deepEqual([image.width, image.height], [Math.round(page.W), Math.round(page.H)], `page ${index + 1} size`);
    const ink = blueInk(image, box);
    // The ink's box lies within the placement and spans most of it.
    assert.ok(ink.left >= box.x - 2 && ink.right <= box.x + box.w + 2, `page ${index + 1}: ink ${JSON.stringify(ink)} in ${JSON.stringify(box)}`);
    assert.ok(ink.top >= box.y - 2 && ink.bottom <= box.y + box.h + 2, `page ${index + 1}: ink ${JSON.stringify(ink)} in ${JSON.stringify(box)}`);
    assert.ok(ink.right - ink.left > box.w * 0.6 && ink.bottom - ink.top > box.h * 0.6, `page ${index + 1}: ink spans the box`);
    assert.ok(ink.topLeft > 20 && ink.bottomRight === 0, `page ${index + 1}: upright ${JSON.stringify(ink)}`);
  }
  assert.equal(refs.size, 1, "every drawing names the one image");
});

test("the chips row sticks at the very top of the scrolling area, opaque; a placement's part below it takes a press", async () => {
  const placed = '.sign-page[data-page="3"] .placed';
  // The placement half under the row's lower edge, the row stuck.
  await app.script(`const main = document.querySelector("#main");
    const bar = document.querySelector(".sig-bar").getBoundingClientRect();
    const box = document.querySelector(arguments[0]).getBoundingClientRect();
    main.scrollTop += box.top - (main.getBoundingClientRect().top + bar.height - box.height / 2);`, placed);
  await waitForScript(app, `const bar = document.querySelector(".sig-bar").getBoundingClientRect();
    const box = document.querySelector('${placed}').getBoundingClientRect();
    return box.top < bar.bottom && box.bottom > bar.bottom`);
  const seen = await app.script(`const main = document.querySelector("#main").getBoundingClientRect();
    const row = document.querySelector(".sig-bar");
    const bar = row.getBoundingClientRect();
    const box = document.querySelector(arguments[0]).getBoundingClientRect();
    const x = (box.left + box.right) / 2;
    const at = (px, py) => { const e = document.elementFromPoint(px, py); return e?.closest(".sig-bar") ? "row" : e?.closest(".placed") ? "placed" : e?.closest(".sign-page") ? "page" : e?.className ?? null; };
    return { mainTop: main.top, barTop: bar.top, background: getComputedStyle(row).backgroundColor,
      edge: [bar.left + 4, x, bar.right - 4].map((px) => at(px, main.top + 1)),
      aboveEdge: at(x, bar.bottom - 3), belowEdge: at(x, bar.bottom + 3), barBottom: bar.bottom, x };`, placed);
  assert.ok(Math.abs(seen.barTop - seen.mainTop) < 0.5, `the row's top ${seen.barTop} at the view's top ${seen.mainTop}`);
  assert.deepEqual(seen.edge, ["row", "row", "row"], "nothing of the pages shows above the row");
  const alpha = /rgba\([^)]*,\s*([\d.]+)\)/.exec(seen.background)?.[1] ?? "1";
  assert.equal(Number(alpha), 1, `an opaque background: ${seen.background}`);
  assert.deepEqual([seen.aboveEdge, seen.belowEdge], ["row", "placed"]);

  const { W, H } = (await displayedPages(mixed))[3];
  const before = (await placementsOn(3, W, H)).boxes[0];
  await pointerDrag([{ x: seen.x, y: seen.barBottom + 4 }, { x: seen.x + 40, y: seen.barBottom + 44 }]);
  const { dx, dy } = await gestureDelta();
  const { boxes, scale } = await placementsOn(3, W, H);
  assert.ok(dx > 20 && dy > 20, `the pointer moved by ${dx}, ${dy}`);
  assert.ok(Math.abs(boxes[0].x - (before.x + dx / scale)) < 0.02 && Math.abs(boxes[0].y - (before.y + dy / scale)) < 0.02,
    `moved from ${JSON.stringify(before)} to ${JSON.stringify(boxes[0])}`);
  assert.equal(await app.script(`return document.querySelector(arguments[0]).classList.contains("selected")`, placed), true);
});

test("Delete removes the selected placement; nothing selected, nothing removed", async () => {
  const count = () => app.script('return document.querySelectorAll(".placed").length');
  const total = await count();
  const window = await findWindow("Vellomar");
  await scrollToPage(2);
  await pointerClick(await elementPoint(app, '.sign-page[data-page="2"] .placed'));
  await waitForScript(app, 'return document.querySelector(\'.sign-page[data-page="2"] .placed.selected\') !== null');
  await pressKeys(window, "Delete");
  await waitForScript(app, `return document.querySelectorAll(".placed").length === ${total - 1}`);
  // A click on an empty spot of a page clears the selection; the key then does nothing.
  await pointerClick(await elementPoint(app, '.sign-page[data-page="3"] .placed'));
  await pointerClick(await elementPoint(app, '.sign-page[data-page="3"]', { fx: 0.9, fy: 0.95 }));
  assert.equal(await app.script('return document.querySelectorAll(".placed.selected").length'), 0);
  await pressKeys(window, "BackSpace");
  assert.equal(await count(), total - 1);
});

test("page 2 of a corpus PDF: placed, moved, resized, saved at the box's spot", { skip: !existsSync(corpusFile) && "corpus not found" }, async () => {
  const pageCount = (await PDFDocument.load(readFileSync(corpusFile))).getPageCount();
  await openPdf(corpusFile, pageCount);
  // The page images arrive one by one, 1500 pixels wide.
  await waitForScript(app, 'const img = document.querySelector(\'[data-page-img="1"]\'); return img.complete && img.naturalWidth === 1500', { timeoutMs: 60000 });
  const shown = await displayedPages(corpusFile);
  const { W, H } = shown[1];
  await scrollToPage(1);
  await pointerClick(await elementPoint(app, ".sig-chip"));
  await waitForScript(app, 'return document.querySelectorAll(\'.sign-page[data-page="1"] .placed\').length === 1');
  const placed = (await placementsOn(1, W, H)).boxes[0];
  const from = await elementPoint(app, '.sign-page[data-page="1"] .placed');
  await pointerDrag([from, { x: from.x + 70, y: from.y + 90 }]);
  const move = await gestureDelta();
  const corner = await elementPoint(app, '.sign-page[data-page="1"] .placed-resize');
  await pointerDrag([corner, { x: corner.x + 50, y: corner.y + 200 }]);
  const resize = await gestureDelta();
  const { boxes, scale } = await placementsOn(1, W, H);
  const [box] = boxes;
  const what = `from ${JSON.stringify(placed)} by ${JSON.stringify([move, resize])} to ${JSON.stringify(box)} at ${scale} px per unit`;
  assert.ok(move.dx > 40 && move.dy > 40 && resize.dx > 30, what);
  assert.ok(Math.abs(box.x - (placed.x + move.dx / scale)) < 0.02 && Math.abs(box.y - (placed.y + move.dy / scale)) < 0.02, what);
  // Wider by the horizontal movement only, the aspect kept.
  assert.ok(Math.abs(box.w - (placed.w + resize.dx / scale)) < 0.02, what);
  assert.ok(Math.abs(box.h / box.w - placed.h / placed.w) < 1e-4);

  const before = await imageDrawings(corpusFile, 1);
  const out = await saveInto(`${path.basename(corpusFile, ".pdf")}_signed.pdf`);
  const after = await imageDrawings(out, 1);
  assert.equal(after.length, before.length + 1);
  assertMatrix(after.at(-1).matrix, expectedMatrix(box, shown[1].toPdf), "page 2");
  assert.equal((await PDFDocument.load(readFileSync(out))).getPageCount(), pageCount);
});

// Mean grey levels over blocks of `block` × `block` pixels of the area
// `width` × `height`; `grey(x, y)` gives one pixel. Also run in the page.
function blockMeans(width, height, block, grey) {
  const means = [];
  for (let by = 0; by + block <= height; by += block) {
    for (let bx = 0; bx + block <= width; bx += block) {
      let sum = 0;
      for (let y = by; y < by + block; y += 1) for (let x = bx; x < bx + block; x += 1) sum += grey(x, y);
      means.push(sum / (block * block));
    }
  }
  return means;
}

test("a page image is the page as pdftoppm draws it, its embedded fonts included", { skip: !existsSync(corpusFile) && "corpus not found" }, async () => {
  const pageCount = (await PDFDocument.load(readFileSync(corpusFile))).getPageCount();
  // The test before left this same file open: its view already matches, and
  // its page images are revoked once the file opened again takes its place.
  const firstImage = "document.querySelector('[data-page-img=\"0\"]')?.getAttribute('src') ?? null";
  const earlier = await app.script(`return ${firstImage}`);
  await openPdf(corpusFile, pageCount);
  await waitForScript(app, `const src = ${firstImage}; return src !== null && src.startsWith("blob:") && src !== ${JSON.stringify(earlier)}`, { timeoutMs: 60000 });
  const { W } = (await displayedPages(corpusFile))[0];
  const peer = await renderPage(corpusFile, 1, (1500 * 72) / W);
  const block = 8;
  // The image as the page holds it, whether or not it is on screen yet.
  const shown = await app.driver.executeAsyncScript(
    `const [source, peerWidth, peerHeight, block, done] = arguments;
     const blockMeans = eval(source);
     fetch(document.querySelector('[data-page-img="0"]').src).then((r) => r.blob()).then(createImageBitmap).then((bitmap) => {
       const canvas = document.createElement("canvas");
       canvas.width = bitmap.width;
       canvas.height = bitmap.height;
       const context = canvas.getContext("2d");
       context.drawImage(bitmap, 0, 0);
       const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
       const grey = (x, y) => (data[4 * (y * bitmap.width + x)] + data[4 * (y * bitmap.width + x) + 1] + data[4 * (y * bitmap.width + x) + 2]) / 3;
       const width = Math.min(bitmap.width, peerWidth);
       const height = Math.min(bitmap.height, peerHeight);
       done({ width: bitmap.width, means: blockMeans(width, height, block, grey), common: [width, height] });
     }, (error) => done(String(error)));`,
    `(${blockMeans})`,
    peer.width,
    peer.height,
    block,
  );
  assert.equal(shown.width, 1500);
  // Shown over the whole page box.
  const [image, box] = await app.script(`return ['[data-page-img="0"]', '.sign-page[data-page="0"]']
    .map((selector) => document.querySelector(selector).getBoundingClientRect().toJSON())`);
  for (const side of ["left", "top", "right", "bottom"]) assert.ok(Math.abs(image[side] - box[side]) < 0.5, `${side}: ${image[side]} against ${box[side]}`);
  const theirs = blockMeans(...shown.common, block, (x, y) => peer.rgb(x, y).reduce((a, b) => a + b) / 3);
  assert.equal(shown.means.length, theirs.length);
  // Where either shows ink, the two agree to within the renderers' smoothing
  // (about 8 grey levels here); text drawn in a fallback font is some 35 off.
  const inked = shown.means.map((grey, i) => [grey, theirs[i]]).filter(([a, b]) => a < 230 || b < 230);
  assert.ok(inked.length > theirs.length / 50, `the page shows text (${inked.length} of ${theirs.length} blocks)`);
  const difference = inked.reduce((sum, [a, b]) => sum + Math.abs(a - b), 0) / inked.length;
  assert.ok(difference < 16, `mean difference ${difference.toFixed(1)} grey levels over the inked blocks`);
});
