// Signatures in the real window, drawn with real pointer input: kept across
// restarts (the six newest), made from photos, refused when empty or not an
// image; the dialog's keys and drops.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "./bounded-test.js";

import { findWindow, pressKeys } from "./desktop.js";
import { makeHome, removeHome, startApp } from "./harness.js";
import {
  clickPastToast,
  dropFiles,
  elementPoint,
  lastShownToast,
  openTool,
  pickInDialog,
  pointerClick,
  pointerDrag,
  recordToasts,
  resetMainWindow,
  waitForScript,
  writePdf,
  writePng,
} from "./web-fixtures.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-sign-"));
const contract = path.join(files, "contract.pdf");
const other = path.join(files, "other.pdf");
const white = path.join(files, "white.png");
const photo = path.join(files, "photo.png");
const huge = path.join(files, "huge.png");
const fake = path.join(files, "fake.jpg");
const notes = path.join(files, "notes.txt");
const home = makeHome();

let app;

before(() => {
  writePdf(contract, { pages: 3, label: "C" });
  writePdf(other, { pages: 2, label: "O" });
  writePng(white, 640, 480, () => [255, 255, 255, 255]);
  // Blue ink on grey paper, 2400 px wide: a bar across and one down.
  writePng(photo, 2400, 1200, (x, y) =>
    (y >= 500 && y < 560 && x >= 200 && x < 2200) || (x >= 200 && x < 260 && y >= 300 && y < 900)
      ? [30, 60, 190, 255]
      : [235, 235, 228, 255],
  );
  writeFileSync(fake, "this is not a JPEG\n");
  writeFileSync(notes, "notes\n");
});

after(async () => {
  await app?.quit();
  removeHome(home);
  rmSync(files, { recursive: true, force: true });
});

async function start() {
  resetMainWindow();
  app = await startApp({ home });
  await openTool(app, "sign");
  await recordToasts(app);
}

async function restart() {
  await app.quit();
  await start();
}

async function openPdf(file = contract, pages = 3) {
  await pickInDialog(app, '.dropzone[data-action="pick"], [data-action="pick"]', file);
  await waitForScript(app, `return document.querySelectorAll(".sign-page").length === ${pages}`);
}

const click = (selector) => clickPastToast(app, selector);
const chipIds = () => app.script('return [...document.querySelectorAll(".sig-chip")].map((c) => c.dataset.sig)');
// Parsed here: the driver's own transport would not keep the keys' order.
const stored = async () => JSON.parse(await app.script('return localStorage.getItem("vellomar.signatures")'));
const placedCount = () => app.script('return document.querySelectorAll(".placed").length');

// Strokes as lists of points in fractions of the pad.
async function drawOnPad(strokes) {
  for (const stroke of strokes) {
    const points = [];
    for (const [fx, fy] of stroke) points.push(await elementPoint(app, "#sig-canvas", { fx, fy }));
    await pointerDrag(points);
  }
}

async function openDialog() {
  await click(".new-sig");
  await waitForScript(app, 'return document.querySelector("#sig-canvas") !== null');
}

async function drawSignature(strokes) {
  await openDialog();
  await drawOnPad(strokes);
  await click('[data-action="save-sig"]');
  await waitForScript(app, 'return document.querySelector(".modal-backdrop") === null');
}

// The signature image's size and the mean colour of its inked pixels.
async function inkOf(dataUrl) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const image = new Image();
     image.onload = () => {
       const canvas = document.createElement("canvas");
       canvas.width = image.width; canvas.height = image.height;
       const ctx = canvas.getContext("2d");
       ctx.drawImage(image, 0, 0);
       const d = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
       let n = 0, r = 0, g = 0, b = 0, clear = 0;
       for (let i = 0; i < d.length; i += 4) {
         if (d[i + 3] > 200) { n++; r += d[i]; g += d[i + 1]; b += d[i + 2]; }
         if (d[i + 3] === 0) clear++;
       }
       done({ w: image.width, h: image.height, inked: n, clear, r: r / n, g: g / n, b: b / n });
     };
     image.onerror = () => done(null);
     image.src = arguments[0];`,
    dataUrl,
  );
}

test("a drawn signature is saved, placed on the page in view, and found again after a restart", async () => {
  await start();
  await openPdf();
  const pad = { width: 0 };
  await openDialog();
  Object.assign(pad, await app.script('const r = document.querySelector("#sig-canvas").getBoundingClientRect(); return { width: r.width, height: r.height }'));
  assert.equal(pad.height, 220);
  // The blue pen, then a stroke across and back down.
  await click('.swatch[data-color="#1d3fbf"]');
  assert.equal(await app.script('return document.querySelector(".swatch.on").dataset.color'), "#1d3fbf");
  await drawOnPad([[[0.2, 0.5], [0.45, 0.4], [0.6, 0.6]]]);
  await click('[data-action="save-sig"]');
  await waitForScript(app, 'return document.querySelector(".modal-backdrop") === null');

  const [saved] = await stored();
  assert.deepEqual(await chipIds(), [saved.id]);
  assert.deepEqual(Object.keys(saved), ["id", "dataUrl", "w", "h"]);
  assert.match(saved.dataUrl, /^data:image\/png;base64,/);
  // The ink's box (0.4 of the pad wide, 0.2 of it high) plus the pen and 6 px each side.
  assert.ok(Math.abs(saved.w - (0.4 * pad.width + 2.8 + 12)) <= 4, `width ${saved.w} for a pad ${pad.width} wide`);
  assert.ok(Math.abs(saved.h - (0.2 * 220 + 2.8 + 12)) <= 4, `height ${saved.h}`);
  const ink = await inkOf(saved.dataUrl);
  assert.deepEqual([ink.w, ink.h], [saved.w, saved.h]);
  assert.ok(ink.inked > 50 && ink.clear > ink.inked, "ink on a transparent ground");
  assert.ok(ink.b > 150 && ink.r < 80, `blue ink, got ${JSON.stringify(ink)}`);
  // Placed at once on the page in view.
  assert.equal(await placedCount(), 1);
  assert.equal(await app.script('return document.querySelector(".bar.sticky .muted").textContent'), "Signatures on pages: 1");

  await restart();
  await openPdf();
  assert.deepEqual(await chipIds(), [saved.id]);
  assert.equal(await app.script('return document.querySelector(".sig-chip img").getAttribute("src")'), saved.dataUrl);
  assert.equal(await placedCount(), 0);
});

test("a seventh signature shows seven chips; after a restart the six newest", async () => {
  const [first] = await chipIds();
  const placedBefore = await placedCount();
  for (let i = 0; i < 6; i += 1) {
    await drawSignature([[[0.1 + 0.05 * i, 0.3], [0.5, 0.5 + 0.03 * i]], [[0.7, 0.2], [0.7, 0.8]]]);
  }
  const chips = await chipIds();
  assert.equal(chips.length, 7);
  assert.equal(chips[6], first, "newest first");
  assert.equal(new Set(chips).size, 7);
  assert.deepEqual((await stored()).map((s) => s.id), chips.slice(0, 6));
  assert.equal(await placedCount(), placedBefore + 6);

  await restart();
  await openPdf();
  assert.deepEqual(await chipIds(), chips.slice(0, 6));
});

test("photos: a blank white one, a file that is not an image, a text drop, then a real one", async () => {
  const before = await chipIds();
  await openDialog();
  await click('[data-action="tab-upload"]');
  await waitForScript(app, 'return document.querySelector(\'.dropzone[data-action="upload-sig"]\') !== null');

  await app.script("window.toastLog = []");
  await dropFiles([white]);
  let toast = await lastShownToast(app);
  assert.deepEqual(toast, { ...toast, classes: "toast error", text: "The signature is empty – draw something first" });
  assert.equal(await app.script('return document.querySelector(".tab.on").dataset.action'), "tab-upload");
  assert.deepEqual(await chipIds(), before);

  await app.script("window.toastLog = []");
  await pickInDialog(app, '.dropzone[data-action="upload-sig"]', fake);
  toast = await lastShownToast(app);
  assert.equal(toast.text, "Could not read file: fake.jpg");

  // A drop that is not an image goes to the PDF intake.
  await app.script("window.toastLog = []");
  await dropFiles([notes]);
  toast = await lastShownToast(app);
  assert.equal(toast.text, "Only PDF files are supported");
  assert.ok(await app.script('return document.querySelector(".modal-backdrop") !== null'));

  await dropFiles([photo]);
  await waitForScript(app, 'return document.querySelector(".modal-backdrop") === null');
  const [made] = await stored();
  assert.deepEqual(await chipIds(), [made.id, ...before]);
  // 2400 px reduced to 1600 before the pass; the ink box then is wider than 900.
  assert.equal(made.w, 900);
  const ink = await inkOf(made.dataUrl);
  assert.ok(ink.b > 150 && ink.r < 60, `the ink keeps its colour: ${JSON.stringify(ink)}`);
  assert.ok(ink.clear > ink.inked, "the paper is gone");
});

test("a 50-megapixel photo is reduced before its pass", async () => {
  writePng(huge, 8700, 5800, (x, y) => (y > 2800 && y < 3000 && x > 1000 && x < 7000 ? [20, 20, 20, 255] : [250, 250, 250, 255]));
  await openDialog();
  await click('[data-action="tab-upload"]');
  await waitForScript(app, 'return document.querySelector(\'.dropzone[data-action="upload-sig"]\') !== null');
  await app.script("window.toastLog = []");
  await dropFiles([huge]);
  // Decoding 50 megapixels takes a while on a loaded machine; a failure would show a toast.
  // Only toasts shown count: the hiding of the previous test's toast is logged too.
  const shown = 'window.toastLog.filter((t) => !t.classes.includes("hidden"))';
  await waitForScript(app, `return document.querySelector(".modal-backdrop") === null || ${shown}.length > 0`, { timeoutMs: 180000 });
  assert.deepEqual(await app.script(`return ${shown}.map((t) => t.text)`), []);
  const [made] = await stored();
  assert.equal(made.w, 900);
  assert.ok(made.h > 20 && made.h < 60, `height ${made.h}`);
});

test("the dialog: Escape closes it wherever the focus is, a PDF dropped on the photo tab opens", async () => {
  await openDialog();
  await click('[data-action="tab-upload"]');
  await dropFiles([other]);
  await waitForScript(app, 'return document.querySelector(".file-name").textContent === "other.pdf"');
  assert.equal(await app.script('return document.querySelector(".tab.on")?.dataset.action'), "tab-upload");
  assert.equal(await app.script('return document.querySelectorAll(".sign-page").length'), 2);

  await app.script('document.querySelector("#lang").focus()');
  await pressKeys(await findWindow("Vellomar"), "Escape");
  await waitForScript(app, 'return document.querySelector(".modal-backdrop") === null');

  // A click on the backdrop closes it too; one inside the box does not.
  await openDialog();
  await click(".modal-head strong");
  assert.ok(await app.script('return document.querySelector(".modal-backdrop") !== null'));
  await pointerClick(await elementPoint(app, ".modal-backdrop", { fx: 0.5, fy: 0.98 }));
  await waitForScript(app, 'return document.querySelector(".modal-backdrop") === null');

  // Saving an empty pad says so and keeps the dialog.
  await openDialog();
  await app.script("window.toastLog = []");
  await click('[data-action="save-sig"]');
  assert.equal((await lastShownToast(app)).text, "The signature is empty – draw something first");
  assert.ok(await app.script('return document.querySelector("#sig-canvas") !== null'));
  // A stroke that ends outside the box keeps the dialog and the drawing.
  const inside = await elementPoint(app, "#sig-canvas", { fx: 0.5, fy: 0.5 });
  const outside = await elementPoint(app, ".modal-backdrop", { fx: 0.5, fy: 0.98 });
  await pointerDrag([inside, { x: inside.x + 40, y: inside.y + 20 }, outside]);
  assert.ok(await app.script('return document.querySelector("#sig-canvas") !== null'), "the dialog stays open");
  await click('[data-action="save-sig"]');
  await waitForScript(app, 'return document.querySelector(".modal-backdrop") === null');
});
