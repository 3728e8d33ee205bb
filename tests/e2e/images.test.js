// The Images to PDF tool in the real window: images made with ImageMagick
// (EXIF blocks written in code), real drops and dialogs, and the written PDF
// read back: page sizes, where each image is drawn, the image data itself,
// and pdftoppm's rendering of it.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "./bounded-test.js";
import { promisify } from "node:util";

import { By } from "selenium-webdriver";

import { bmpBytes, exifSegment, withSegment } from "../fixtures/images.js";
import { chooseInDialog, dialogTitles, saveInFolder } from "./desktop.js";
import { startApp } from "./harness.js";
import {
  convertImage,
  dropFiles,
  lastShownToast,
  openTool,
  pageImages,
  recordToasts,
  renderPage,
  saveScreenshot,
  waitForScript,
} from "./web-fixtures.js";

const run = promisify(execFile);
const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-images-"));
const at = (name) => path.join(files, name);
let outputCount = 0;
const newOutputFolder = () => {
  const dir = at(`out-${(outputCount += 1)}`);
  mkdirSync(dir);
  return dir;
};

// Stored 400 × 200 with a red block at the top-left corner and a blue one at
// the bottom-right; orientation 6 turns it a quarter clockwise, so upright
// it is 200 × 400 with red at the top-right and blue at the bottom-left.
const turned = at("turned & <6>.jpg");
const plain = at("plain.jpg");
const pngNamedJpg = at("really-a-png.jpg");
const webp = at("pic.webp");
const gif = at("anim.gif");
const bmp = at("pic.BMP");
const notes = at("notes.txt");
const notAnImage = at("not-an-image.png");
const truncated = at("truncated.jpg");
const exifPastEnd = at("exif-past-end.jpg");
const tall = at("tall.bmp");
const huge = at("huge.jpg");

let app;

before(async () => {
  const marked = ["-fill", "red", "-draw", "rectangle 0,0 79,79", "-fill", "blue", "-draw", "rectangle 320,120 399,199"];
  await convertImage(["-size", "400x200", "xc:white", ...marked, "-quality", "95", at("marked.jpg")]);
  const markedBytes = readFileSync(at("marked.jpg"));
  writeFileSync(turned, withSegment(markedBytes, exifSegment({ orientation: 6, littleEndian: true })));
  writeFileSync(plain, withSegment(markedBytes, exifSegment({ orientation: 1 })));
  await convertImage(["-size", "300x400", "xc:green", `png:${pngNamedJpg}`]);
  await convertImage(["-size", "120x90", "xc:yellow", webp]);
  await convertImage(["-size", "80x60", "xc:red", "xc:blue", "-set", "delay", "20", "-loop", "0", gif]);
  await convertImage(["-size", "50x70", "xc:magenta", bmp]);
  writeFileSync(notes, "not an image\n");
  writeFileSync(notAnImage, "this is text, not a picture\n");
  await convertImage(["-size", "600x400", "gradient:white-black", "-quality", "90", at("whole.jpg")]);
  const whole = readFileSync(at("whole.jpg"));
  writeFileSync(truncated, whole.subarray(0, Math.floor(whole.length * 0.6)));
  writeFileSync(exifPastEnd, withSegment(whole, exifSegment({ orientation: 6, directoryOffset: 1 << 20 })));
  writeFileSync(tall, bmpBytes(1, 20000, (x, y) => (y < 10000 ? [255, 0, 0] : [0, 0, 255])));
  // 9000 × 6667 px, about 60 megapixels, turned: it has to pass the decoder.
  await convertImage(["-size", "9000x6667", "gradient:orange-navy", "-quality", "85", at("huge-plain.jpg")]);
  writeFileSync(huge, withSegment(readFileSync(at("huge-plain.jpg")), exifSegment({ orientation: 6 })));
  app = await startApp();
  await openTool(app, "images");
  await recordToasts(app);
});

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

const rowNames = () => app.script('return [...document.querySelectorAll(".file .file-name")].map((e) => e.textContent)');
const rowCount = () => app.script('return document.querySelectorAll(".file").length');
const hideToast = () => app.script('document.querySelector("#toast").classList.add("hidden")');
const forgetToasts = () => app.script("window.toastLog = []");
const toastTexts = () => app.script("return [...new Set(window.toastLog.map((t) => t.classes + ' | ' + t.text))]");

async function chooseOption(selectId, value) {
  await app.driver.findElement(By.css(`#${selectId} option[value="${value}"]`)).click();
  await waitForScript(app, `return document.querySelector("#${selectId}")?.value === "${value}"`);
}

// Each test starts from an empty list, also after one before it failed.
async function clearList() {
  if (!(await app.script('return !!document.querySelector(".files")'))) return;
  await hideToast();
  await app.driver.findElement(By.css('[data-action="clear"]')).click();
  await waitForScript(app, 'return !document.querySelector(".files")');
}

// Create, save into a new folder, wait for the outcome's toast: the PDF's
// path on success (checked by qpdf unless `check` is false), else the toast.
// `whileWorking` runs once the job has started.
async function createPdf({ timeoutMs = 30000, check = true, whileWorking } = {}) {
  await hideToast();
  await forgetToasts();
  await app.driver.findElement(By.css('[data-action="create"]')).click();
  const folder = newOutputFolder();
  await saveInFolder(dialogTitles.save, folder);
  await whileWorking?.();
  const toast = await lastShownToast(app, { timeoutMs });
  await waitForScript(app, 'return document.querySelector("[data-action=create]")?.textContent === "Create PDF"');
  if (toast.classes !== "toast ok") return { toast, folder };
  assert.equal(toast.text, "Saved: images.pdfShow in folder");
  const output = path.join(folder, "images.pdf");
  if (check) await run("qpdf", ["--check", output]);
  return { toast, folder, output };
}

function assertClose(actual, expected, what) {
  for (const [key, value] of Object.entries(expected)) {
    assert.ok(Math.abs(actual[key] - value) < 1e-3, `${what}: ${key} is ${actual[key]}, expected ${value}`);
  }
}

// The page's one image, checked against the expected page and placement.
function checkPage(page, { width, height, image }, what) {
  assertClose(page, { width, height }, `${what} page`);
  assert.equal(page.images.length, 1, `${what}: one image`);
  const [drawn] = page.images;
  assertClose(drawn, image, `${what} image`);
  return drawn;
}

// The colour pdftoppm gives at a point of the image, (u, v) from its top-left
// corner as fractions of its drawn size.
function colourIn(render, page, drawn, u, v, dpi) {
  const x = (drawn.x + u * drawn.drawWidth) * (dpi / 72);
  const y = (page.height - (drawn.y + (1 - v) * drawn.drawHeight)) * (dpi / 72);
  const [r, g, b] = render.rgb(x, y);
  const named = [
    ["red", r > 200 && g < 60 && b < 60],
    ["blue", r < 60 && g < 60 && b > 200],
    ["white", r > 220 && g > 220 && b > 220],
    ["green", r < 60 && g > 100 && b < 60],
    ["yellow", r > 200 && g > 200 && b < 60],
    ["magenta", r > 200 && g < 60 && b > 200],
  ].find(([, match]) => match);
  return named ? named[0] : `rgb(${r}, ${g}, ${b})`;
}

const previewsShown =
  'return [...document.querySelectorAll(".file-thumb")].every((img) => img.complete && img.naturalWidth > 0 && img.src.startsWith("blob:"))';

test("a drop adds the images, refusing the text file once; the PDF has a page per image, turned upright", async () => {
  await dropFiles([turned, notes, pngNamedJpg, plain]);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 3');
  await waitForScript(app, `return document.querySelector(".bar .muted")?.textContent === "3 images"`);
  assert.deepEqual(await rowNames(), ["turned & <6>.jpg", "really-a-png.jpg", "plain.jpg"]);
  assert.deepEqual(await toastTexts(), ["toast error | Only images are supported (JPG, PNG, WebP, GIF, BMP)"]);
  assert.equal(await app.script('return document.querySelector(".file .file-name").title'), turned);
  // The previews load from the bytes read at intake, decoded at preview size (80 px across the
  // shorter side) and upright.
  await waitForScript(app, previewsShown);
  assert.deepEqual(
    await app.script('return [...document.querySelectorAll(".file-thumb")].map((img) => [img.naturalWidth, img.naturalHeight])'),
    [[80, 160], [80, 107], [160, 80]],
  );
  assert.deepEqual(
    await app.script('return ["page-size", "orientation", "margin"].map((id) => document.getElementById(id).value)'),
    ["a4", "auto", "small"],
  );
  await saveScreenshot(app, "images-list");

  const { output } = await createPdf();
  const pages = await pageImages(output);
  assert.equal(pages.length, 3);
  // Upright 200 × 400: "auto" gives a portrait page; s = min(555.28 / 200, 801.89 / 400).
  const first = checkPage(
    pages[0],
    { width: 595.28, height: 841.89, image: { x: 97.1675, y: 20, drawWidth: 400.945, drawHeight: 801.89 } },
    "turned JPEG",
  );
  assert.deepEqual([first.filter, first.pixelWidth, first.pixelHeight], ["/DCTDecode", 200, 400]);
  const dpi = 36;
  const render = await renderPage(output, 1, dpi);
  assert.equal(colourIn(render, pages[0], first, 0.9, 0.1, dpi), "red", "the marked corner is at the top-right");
  assert.equal(colourIn(render, pages[0], first, 0.1, 0.9, dpi), "blue");
  assert.equal(colourIn(render, pages[0], first, 0.1, 0.1, dpi), "white");
  assert.equal(colourIn(render, pages[0], first, 0.9, 0.9, dpi), "white");
  // The PNG named .jpg goes in as a PNG: s = min(555.28 / 300, 801.89 / 400).
  const second = checkPage(
    pages[1],
    { width: 595.28, height: 841.89, image: { x: 20, y: 50.758333, drawWidth: 555.28, drawHeight: 740.373333 } },
    "PNG named .jpg",
  );
  assert.deepEqual([second.filter, second.pixelWidth, second.pixelHeight], ["/FlateDecode", 300, 400]);
  // The unturned JPEG, 400 × 200: landscape, its bytes unchanged.
  const third = checkPage(
    pages[2],
    { width: 841.89, height: 595.28, image: { x: 20, y: 97.1675, drawWidth: 801.89, drawHeight: 400.945 } },
    "plain JPEG",
  );
  assert.equal(third.filter, "/DCTDecode");
  assert.ok(third.bytes.equals(readFileSync(plain)), "the plain JPEG is embedded byte for byte");
  // The list and the settings stay.
  assert.deepEqual(await rowNames(), ["turned & <6>.jpg", "really-a-png.jpg", "plain.jpg"]);
});

test("other settings give other pages; \"fit\" hides the orientation, which comes back as chosen", async () => {
  await chooseOption("page-size", "letter");
  await chooseOption("orientation", "landscape");
  await chooseOption("margin", "none");
  let pages = await pageImages((await createPdf()).output);
  // Upright 200 × 400 on 792 × 612: s = min(792 / 200, 612 / 400) = 1.53.
  checkPage(pages[0], { width: 792, height: 612, image: { x: 243, y: 0, drawWidth: 306, drawHeight: 612 } }, "letter, turned");
  // 400 × 200: s = min(792 / 400, 612 / 200) = 1.98.
  checkPage(pages[2], { width: 792, height: 612, image: { x: 0, y: 108, drawWidth: 792, drawHeight: 396 } }, "letter, plain");

  await chooseOption("page-size", "fit");
  assert.equal(await app.script('return document.getElementById("orientation")'), null);
  assert.equal(await app.script('return document.querySelector(".settings").textContent.includes("Orientation")'), false);
  await chooseOption("margin", "large");
  pages = await pageImages((await createPdf()).output);
  checkPage(pages[0], { width: 246, height: 396, image: { x: 48, y: 48, drawWidth: 150, drawHeight: 300 } }, "fit, turned");
  checkPage(pages[1], { width: 321, height: 396, image: { x: 48, y: 48, drawWidth: 225, drawHeight: 300 } }, "fit, PNG");
  checkPage(pages[2], { width: 396, height: 246, image: { x: 48, y: 48, drawWidth: 300, drawHeight: 150 } }, "fit, plain");

  await chooseOption("page-size", "a4");
  assert.deepEqual(
    await app.script('return ["page-size", "orientation", "margin"].map((id) => document.getElementById(id).value)'),
    ["a4", "landscape", "large"],
  );
  pages = await pageImages((await createPdf()).output);
  // The kept "landscape" on A4: the upright 200 × 400 image, s = min(745.89 / 200, 499.28 / 400).
  checkPage(
    pages[0],
    { width: 841.89, height: 595.28, image: { x: 296.125, y: 48, drawWidth: 249.64, drawHeight: 499.28 } },
    "a4 landscape again",
  );
  await chooseOption("orientation", "auto");
  await chooseOption("margin", "small");
});

test("WebP, an animated GIF (its first frame) and BMP become pages; removing and clearing release the previews", async () => {
  await clearList();
  await app.driver.findElement(By.css(".dropzone")).click();
  await chooseInDialog(dialogTitles.openMany, webp);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 1');
  await dropFiles([gif, bmp, gif]);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 4');
  assert.deepEqual(await rowNames(), ["pic.webp", "anim.gif", "pic.BMP", "anim.gif"]);

  const { output } = await createPdf();
  const pages = await pageImages(output);
  assert.equal(pages.length, 4);
  const expected = [
    ["pic.webp", 120, 90, "yellow"],
    ["anim.gif", 80, 60, "red"],
    ["pic.BMP", 50, 70, "magenta"],
    ["anim.gif", 80, 60, "red"],
  ];
  for (const [index, [name, w, h, colour]] of expected.entries()) {
    const page = pages[index];
    const [drawn] = page.images;
    assert.deepEqual([drawn.filter, drawn.pixelWidth, drawn.pixelHeight], ["/FlateDecode", w, h], name);
    const landscape = w > h;
    assertClose(page, { width: landscape ? 841.89 : 595.28, height: landscape ? 595.28 : 841.89 }, name);
    const render = await renderPage(output, index + 1, 18);
    assert.equal(colourIn(render, page, drawn, 0.5, 0.5, 18), colour, `${name} on page ${index + 1}`);
  }

  await waitForScript(app, previewsShown);
  // A released preview can no longer be fetched; the others still can.
  const fetchable = () =>
    app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all(window.previewUrls.map((url) => fetch(url).then(() => true, () => false))).then(done);`);
  await app.script('window.previewUrls = [...document.querySelectorAll(".file-thumb")].map((img) => img.src)');
  assert.deepEqual(await fetchable(), [true, true, true, true]);
  await hideToast();
  await app.driver.findElement(By.css('[data-action="remove"][data-i="1"]')).click();
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 3');
  assert.deepEqual(await rowNames(), ["pic.webp", "pic.BMP", "anim.gif"]);
  assert.deepEqual(await fetchable(), [true, false, true, true]);
  await app.driver.findElement(By.css('[data-action="clear"]')).click();
  await waitForScript(app, 'return !document.querySelector(".files")');
  assert.deepEqual(await fetchable(), [false, false, false, false]);
});

test("a file named .png that is no image: the error toast, nothing written, the list kept and usable", async () => {
  await clearList();
  await dropFiles([notAnImage]);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 1');
  const { toast, folder, output } = await createPdf();
  assert.equal(output, undefined);
  assert.equal(toast.classes, "toast error");
  assert.match(toast.text, /^Something went wrong: .+/);
  assert.deepEqual(readdirSync(folder), []);
  assert.deepEqual(await rowNames(), ["not-an-image.png"]);
  await hideToast();
  await app.driver.findElement(By.css('[data-action="remove"][data-i="0"]')).click();
  await waitForScript(app, 'return !document.querySelector(".files")');
});

test("a truncated JPEG and one whose EXIF directory lies past the end go in unchanged; a 1 × 20000 image fits the page", async () => {
  await clearList();
  await dropFiles([truncated, exifPastEnd, tall]);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 3');
  const { output } = await createPdf({ check: false });
  // qpdf finds the structure sound and warns only that the cut JPEG's data ends early.
  const checked = await run("qpdf", ["--check", output]).then(
    () => ({ code: 0, stderr: "" }),
    (failure) => failure,
  );
  assert.equal(checked.code, 3, checked.stderr);
  const warnings = checked.stderr.split("\n").filter((line) => line.startsWith("WARNING"));
  assert.ok(warnings.length > 0 && warnings.every((line) => /(error decoding stream data for object \d+ 0: invalid jpeg data|stream will be re-processed without filtering)/.test(line)), checked.stderr);
  const pages = await pageImages(output);
  assert.equal(pages.length, 3);
  assert.ok(pages[0].images[0].bytes.equals(readFileSync(truncated)), "the truncated JPEG as it is");
  checkPage(pages[0], { width: 841.89, height: 595.28, image: { x: 20, y: 30.3433, drawWidth: 801.89, drawHeight: 534.5933 } }, "truncated");
  assert.ok(pages[1].images[0].bytes.equals(readFileSync(exifPastEnd)), "the JPEG with the EXIF walk past the end as it is");
  // 1 × 20000: s = min(555.28 / 1, 801.89 / 20000).
  const drawn = checkPage(
    pages[2],
    { width: 595.28, height: 841.89, image: { x: 297.62, y: 20, drawWidth: 0.0400945, drawHeight: 801.89 } },
    "1 × 20000",
  );
  assert.deepEqual([drawn.filter, drawn.pixelWidth, drawn.pixelHeight], ["/FlateDecode", 1, 20000]);
});

test("a turned 60-megapixel photo, twice, is decoded upright and saved; settings changed meanwhile reach no page", async () => {
  await clearList();
  await dropFiles([huge, huge]);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 2', { timeoutMs: 60000 });
  // Every change the view hears, and whether the job was running then.
  await app.script(`window.changesSeen = [];
    document.querySelector("#main").addEventListener("change", (event) => window.changesSeen.push({ id: event.target.id,
      value: event.target.value, working: document.querySelector("[data-action=create]")?.textContent === "Working…" }), true);`);
  const whileWorking = async () => {
    await waitForScript(app, 'return document.querySelector("[data-action=create]")?.textContent === "Working…"');
    for (const [index, [id, value]] of [["page-size", "letter"], ["margin", "large"]].entries()) {
      await app.driver.findElement(By.css(`#${id} option[value="${value}"]`)).click();
      // The change redraws the selects: the next one is looked up only after it.
      await waitForScript(app, `return window.changesSeen.length === ${index + 1}`);
    }
  };
  const { output } = await createPdf({ timeoutMs: 240000, whileWorking });
  const changes = await app.script("return window.changesSeen");
  assert.deepEqual(changes.map(({ id, value }) => `${id}=${value}`), ["page-size=letter", "margin=large"]);
  assert.ok(changes.every((change) => change.working), `changed while the job ran: ${JSON.stringify(changes)}`);
  // The selects are drawn back to the job's choices.
  assert.deepEqual(
    await app.script('return ["page-size", "orientation", "margin"].map((id) => document.getElementById(id).value)'),
    ["a4", "auto", "small"],
  );
  const pages = await pageImages(output);
  assert.equal(pages.length, 2);
  for (const [index, page] of pages.entries()) {
    // Upright 6667 × 9000 on portrait A4 with the small margin: s = min(555.28 / 6667, 801.89 / 9000).
    const drawn = checkPage(
      page,
      { width: 595.28, height: 841.89, image: { x: 20, y: 46.1497, drawWidth: 555.28, drawHeight: 749.5905 } },
      `60 MP, page ${index + 1}`,
    );
    assert.deepEqual([drawn.filter, drawn.pixelWidth, drawn.pixelHeight], ["/DCTDecode", 6667, 9000]);
  }
  await hideToast();
  await app.driver.findElement(By.css('[data-action="clear"]')).click();
  await waitForScript(app, 'return !document.querySelector(".files")');
  await openTool(app, "merge");
  await waitForScript(app, 'return document.querySelector(".tool-head h1")?.textContent === "Merge PDF"');
});
