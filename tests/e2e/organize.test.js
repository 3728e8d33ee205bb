// The Organize pages tool in the real window: thumbnails, deleting, turning,
// reordering by a real pointer drag and saving from the bytes read at
// opening; gestures that must change nothing; a second file opened while the
// first still renders; files that are refused or only half usable.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "./bounded-test.js";

import { By } from "selenium-webdriver";

import { pdfText } from "../fixtures/pdf.js";
import { dialogTitles, saveInFolder } from "./desktop.js";
import { startApp } from "./harness.js";
import {
  centreOf,
  clickPastToast,
  dropFiles,
  encryptPdf,
  lastShownToast,
  openTool,
  pageBoxes,
  pageLabels,
  pickInDialog,
  realPointer,
  recordToasts,
  waitForScript,
  writeMixedPdf,
  writePdf,
} from "./web-fixtures.js";

const run = promisify(execFile);
const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-organize-"));
const at = (name) => path.join(files, name);

let app;
let pointer;

before(async () => {
  // Stored as turned by 270, so that a turn right must wrap to 0.
  writePdf(at("five.pdf"), { pages: 5, label: "P", rotate: 270 });
  app = await startApp();
  await openTool(app, "organize");
  await recordToasts(app);
  pointer = await realPointer(app);
});

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});


// The cards as a user reads them: the 1-based page of the opened file each shows.
const cardPages = () =>
  app.script('return [...document.querySelectorAll(".page-card img")].map((img) => Number(img.dataset.thumb) + 1)');

const cardTurns = () =>
  app.script('return [...document.querySelectorAll(".page-card img")].map((img) => img.style.transform)');

const filledThumbs = () => app.script('return document.querySelectorAll(".page-card img[src]").length');

const click = (selector) => clickPastToast(app, selector);

const cardButton = (idx, action) => `.page-card[data-idx="${idx}"] [data-action="${action}"]`;

const gestureMarks = () =>
  app.script(`return {
    dragging: [...document.querySelectorAll(".page-card.dragging")].map((card) => Number(card.dataset.idx)),
    body: document.body.classList.contains("is-dragging"),
    before: [...document.querySelectorAll(".page-card.drop-before")].map((card) => Number(card.dataset.idx)),
    after: [...document.querySelectorAll(".page-card.drop-after")].map((card) => Number(card.dataset.idx)),
  }`);

const noMarks = { dragging: [], body: false, before: [], after: [] };

// Presses on `from`, passes the points of `path` and releases at the last;
// answers the marks seen just before the release, when `whileHeld` runs.
async function gesture(from, path, { button = 1, whileHeld = async () => {} } = {}) {
  await pointer.moveTo(from);
  await pointer.press(button);
  for (const point of path) await pointer.moveTo(point);
  const marks = await gestureMarks();
  await whileHeld();
  await pointer.release(button);
  return marks;
}

// The colour the window shows in the gap 7 px right of card `idx`, half-way
// down: where its drop-after bar is drawn.
async function colourRightOfCard(idx) {
  const { x, y } = await app.script(`const box = document.querySelector('.page-card[data-idx="${idx}"]').getBoundingClientRect();
    return { x: Math.round(box.right + 7), y: Math.round(box.top + box.height / 2) };`);
  const shot = path.join(files, "shot.png");
  writeFileSync(shot, await app.driver.takeScreenshot(), "base64");
  const { stdout } = await run("convert", [shot, "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"]);
  return /\((\d+),(\d+),(\d+)/.exec(stdout).slice(1).map(Number);
}

// A few steps from `a` to `b`, so that the page sees the pointer on its way.
const stepsBetween = (a, b, n = 4) =>
  Array.from({ length: n }, (_, i) => ({ x: a.x + ((b.x - a.x) * (i + 1)) / n, y: a.y + ((b.y - a.y) * (i + 1)) / n }));

const thumbOf = (idx, fx = 0.5) => centreOf(app, `.page-card[data-idx="${idx}"] .thumb`, { fx });

describe("a five-page file", () => {
  test("opened by the dialog: a card per page, thumbnails at twice the display height with the stored turn", async () => {
    await pickInDialog(app, ".dropzone", at("five.pdf"));
    await waitForScript(app, 'return document.querySelectorAll(".page-card").length === 5', { what: "five cards" });
    assert.equal(await app.text(".file-name"), "five.pdf");
    assert.equal(await app.text(".file-meta"), "5 pages");
    assert.deepEqual(await cardPages(), [1, 2, 3, 4, 5]);
    await waitForScript(app, 'return document.querySelectorAll(".page-card img[src]").length === 5', { what: "five thumbnails" });
    // 612 × 792 turned by 270 is 792 wide, 612 high: at 340 px high, 440 wide.
    const sizes = await app.script(
      'return [...document.querySelectorAll(".page-card img")].map((img) => [img.naturalWidth, img.naturalHeight])',
    );
    assert.deepEqual(sizes, Array(5).fill([440, 340]));
    // A JPEG behind an object URL of the page's own.
    const image = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const { src } = document.querySelector(".page-card img");
      fetch(src).then((r) => r.blob()).then(async (blob) =>
        done({ scheme: src.split(":")[0], type: blob.type, head: [...new Uint8Array(await blob.slice(0, 3).arrayBuffer())] }),
        (error) => done(String(error)));`);
    assert.deepEqual(image, { scheme: "blob", type: "image/jpeg", head: [0xff, 0xd8, 0xff] });
  });

  test("delete 2 and 4, turn one page, drag card 1 onto the right half of card 3, save from the bytes read at opening", async () => {
    await click(cardButton(1, "del"));
    await click(cardButton(2, "del"));
    assert.deepEqual(await cardPages(), [1, 3, 5]);
    assert.equal(await app.text(".file-meta"), "3 pages · 2 removed");
    // The thumbnails come from the store, not from rendering again.
    assert.equal(await filledThumbs(), 3);

    await click(cardButton(1, "rotr"));
    await click(cardButton(1, "rotr"));
    await click(cardButton(1, "rotl"));
    assert.deepEqual(await cardTurns(), ["rotate(0deg)", "rotate(90deg)", "rotate(0deg)"]);

    const start = await thumbOf(0);
    const target = await thumbOf(2, 0.75);
    let bar;
    const marks = await gesture(start, stepsBetween(start, target), { whileHeld: async () => (bar = await colourRightOfCard(2)) });
    assert.deepEqual(marks, { dragging: [0], body: true, before: [], after: [2] });
    // The bar is drawn in the accent colour, not cut off at the card's edge.
    const accent = [0x3b, 0x6e, 0xf5];
    assert.ok(bar.every((value, i) => Math.abs(value - accent[i]) <= 12), `the drop bar shows ${bar}`);
    await waitForScript(app, 'return !document.body.classList.contains("is-dragging")');
    assert.deepEqual(await cardPages(), [3, 5, 1]);
    assert.deepEqual(await gestureMarks(), noMarks);
    assert.deepEqual(await cardTurns(), ["rotate(90deg)", "rotate(0deg)", "rotate(0deg)"]);
    assert.deepEqual(await app.script('return [...document.querySelectorAll(".page-num")].map((n) => n.textContent)'), ["1", "2", "3"]);
    await pointer.park();

    // What is on disk by now does not count.
    writePdf(at("five.pdf"), { pages: 5, label: "Changed" });
    const out = at("out");
    mkdirSync(out);
    await app.script("window.toastLog = []");
    await click('[data-action="save"]');
    await saveInFolder(dialogTitles.save, out);
    const toast = await lastShownToast(app);
    assert.equal(toast.text, "Saved: five_edited.pdfShow in folder");
    const saved = path.join(out, "five_edited.pdf");
    assert.deepEqual(await pageLabels(saved), ["P 3", "P 5", "P 1"]);
    assert.deepEqual((await pageBoxes(saved)).map((page) => page.rotate), [0, 270, 270]);
    await run("qpdf", ["--check", saved]);
    // The edits stay after saving.
    assert.deepEqual(await cardPages(), [3, 5, 1]);
  });

  test("undo all changes, then every page deleted: the hint, saving disabled; undo brings the thumbnails back at once", async () => {
    await click('[data-action="reset"]');
    assert.deepEqual(await cardPages(), [1, 2, 3, 4, 5]);
    assert.deepEqual(await cardTurns(), Array(5).fill("rotate(0deg)"));
    assert.equal(await app.text(".file-meta"), "5 pages");
    for (let i = 0; i < 5; i += 1) await click(cardButton(0, "del"));
    assert.equal(await app.script('return document.querySelector("#page-grid")'), null);
    assert.equal(await app.text(".hint"), "All pages were removed. Click “Undo all changes” to bring them back.");
    assert.equal(await app.text(".file-meta"), "0 pages · 5 removed");
    assert.equal(await app.script('return document.querySelector(\'[data-action="save"]\').disabled'), true);
    await click('[data-action="rotall-r"]');
    await click('[data-action="reset"]');
    assert.deepEqual(await cardPages(), [1, 2, 3, 4, 5]);
    assert.equal(await filledThumbs(), 5);
    await click('[data-action="rotall-l"]');
    await click('[data-action="rotall-l"]');
    assert.deepEqual(await cardTurns(), Array(5).fill("rotate(-180deg)"));
    await click('[data-action="reset"]');
  });
});

describe("gestures that change nothing", () => {
  before(async () => {
    // The webview's own context menu would take the pointer away from the page.
    await app.script('document.addEventListener("contextmenu", (event) => event.preventDefault())');
  });

  const cases = [
    {
      name: "released over the gap between two cards",
      path: async () => {
        const [a, b] = await app.script(`return [1, 2].map((i) =>
          document.querySelector('.page-card[data-idx="' + i + '"]').getBoundingClientRect().toJSON())`);
        const gap = { x: (a.right + b.left) / 2, y: (a.top + a.bottom) / 2 };
        return [...stepsBetween(await thumbOf(0), await thumbOf(1, 0.75)), gap];
      },
      dragged: true,
    },
    {
      name: "released over the dragged card itself",
      path: async () => {
        const start = await thumbOf(0);
        return [await thumbOf(1, 0.75), { x: start.x + 20, y: start.y + 10 }];
      },
      dragged: true,
    },
    {
      name: "released outside the grid",
      path: async () => [await thumbOf(2, 0.75), await centreOf(app, ".toolbar .muted")],
      dragged: true,
    },
    {
      name: "moved under 6 px",
      path: async () => {
        const start = await thumbOf(0);
        return [{ x: start.x + 3, y: start.y }, { x: start.x + 3, y: start.y + 4 }];
      },
      dragged: false,
    },
    {
      name: "pressed with the secondary button",
      button: 3,
      path: async () => stepsBetween(await thumbOf(0), await thumbOf(2, 0.75)),
      dragged: false,
    },
    {
      name: "pressed on a card's button",
      from: () => centreOf(app, cardButton(0, "rotr")),
      path: async () => stepsBetween(await centreOf(app, cardButton(0, "rotr")), await thumbOf(2, 0.75)),
      dragged: false,
    },
  ];

  for (const { name, path: pathOf, from, button = 1, dragged } of cases) {
    test(name, async () => {
      assert.deepEqual(await cardPages(), [1, 2, 3, 4, 5]);
      const start = from ? await from() : await thumbOf(0);
      const presses = await app.script("return window.pointerPresses.buttons.length");
      const marks = await gesture(start, await pathOf(), { button });
      assert.equal(await app.script(`return window.pointerPresses.buttons[${presses}]`), button === 3 ? 2 : 0);
      if (dragged) assert.deepEqual(marks, { dragging: [0], body: true, before: [], after: [] });
      else assert.deepEqual(marks, noMarks);
      await waitForScript(app, "return window.pointerPresses.down === window.pointerPresses.up");
      assert.deepEqual(await gestureMarks(), noMarks);
      assert.deepEqual(await cardPages(), [1, 2, 3, 4, 5]);
      assert.deepEqual(await cardTurns(), Array(5).fill("rotate(0deg)"));
      await pointer.park();
    });
  }

  test("after all that a drag still works: card 4 onto the left half of card 2", async () => {
    const start = await thumbOf(3);
    const target = await thumbOf(1, 0.25);
    const marks = await gesture(start, stepsBetween(start, target));
    assert.deepEqual(marks, { dragging: [3], body: true, before: [1], after: [] });
    await waitForScript(app, 'return !document.body.classList.contains("is-dragging")');
    assert.deepEqual(await cardPages(), [1, 4, 2, 3, 5]);
    await pointer.park();
    await click('[data-action="reset"]');
  });
});

describe("edits shown in place", () => {
  before(() => {
    writePdf(at("forty.pdf"), { pages: 40, label: "F", filler: 30000 });
  });

  // Every element of the view in document order with its attributes (in
  // name order: an image filled in place gets its source last) and its own
  // text: what the user is shown, whichever way it was drawn.
  const viewElements = () =>
    app.script(`return [...document.querySelectorAll("#main *")].map((element) =>
      [element.localName, ...[...element.attributes].map((a) => a.name + "=" + a.value).sort(),
        [...element.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join("")].join(" | "))`);

  test("after turns, deletes and moves while thumbnails arrive, the view is the one a fresh render draws", async () => {
    await dropFiles([at("forty.pdf")]);
    await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "forty.pdf"');
    await waitForScript(app, 'return document.querySelector(\'img[data-thumb="0"][src]\')', { timeoutMs: 60000 });

    await click(cardButton(1, "del"));
    await click(cardButton(0, "del"));
    await click(cardButton(2, "rotr"));
    await click(cardButton(0, "rotl"));
    await click(cardButton(0, "rotl"));
    let start = await thumbOf(0);
    let target = await thumbOf(2, 0.75);
    await gesture(start, stepsBetween(start, target));
    await waitForScript(app, 'return !document.body.classList.contains("is-dragging")');
    await click('[data-action="rotall-r"]');
    start = await thumbOf(4);
    target = await thumbOf(1, 0.25);
    await gesture(start, stepsBetween(start, target));
    await waitForScript(app, 'return !document.body.classList.contains("is-dragging")');
    await pointer.park();
    await click(cardButton(3, "del"));
    assert.ok((await filledThumbs()) < 37, "the file renders too fast for this test");

    // 1 and 2 deleted; 3 turned left twice, 5 right; 3 moved behind 5; all
    // turned right; 7 moved before 5; then the fourth card (3) deleted.
    assert.deepEqual((await cardPages()).slice(0, 6), [4, 7, 5, 6, 8, 9]);
    assert.deepEqual((await cardTurns()).slice(0, 6), ["rotate(90deg)", "rotate(90deg)", "rotate(180deg)", "rotate(90deg)", "rotate(90deg)", "rotate(90deg)"]);
    assert.equal(await app.text(".file-meta"), "37 pages · 3 removed");
    await waitForScript(app, 'return document.querySelectorAll(".page-card img[src]").length === 37', {
      timeoutMs: 120000,
      what: "every thumbnail",
    });
    const patched = await viewElements();
    await app.driver.findElement(By.css('#tools [data-tool="organize"]')).click();
    assert.deepEqual(await viewElements(), patched);
    assert.deepEqual(await app.script('return [...document.querySelectorAll(".page-num")].map((n) => Number(n.textContent))'),
      Array.from({ length: 37 }, (_, i) => i + 1));
    // The edits still count after the fresh render: a turn there is shown in place too.
    await click(cardButton(0, "rotr"));
    assert.equal((await cardTurns())[0], "rotate(180deg)");
  });
});

describe("thumbnails in their squares", () => {
  before(async () => {
    await writeMixedPdf(at("shapes.pdf"), [{ size: [612, 792] }, { size: [792, 612] }, { size: [200, 1400] }]);
  });

  // Each card's image box (as drawn, turn included) against its square.
  const boxes = () =>
    app.script(`return [...document.querySelectorAll(".page-card")].map((card) => {
      const img = card.querySelector("img");
      return { square: card.querySelector(".thumb").getBoundingClientRect().toJSON(),
        image: img.getBoundingClientRect().toJSON(), natural: [img.naturalWidth, img.naturalHeight] };
    })`);

  // Inside the square with the 8 px inset, as large as that allows, the page's shape kept.
  function assertContained({ square, image, natural }, turned, what) {
    const inset = 8;
    const detail = `${what}: ${JSON.stringify({ square, image })}`;
    assert.ok(image.left >= square.left + inset - 0.5 && image.right <= square.right - inset + 0.5, detail);
    assert.ok(image.top >= square.top + inset - 0.5 && image.bottom <= square.bottom - inset + 0.5, detail);
    const room = square.width - 2 * inset;
    assert.ok(Math.abs(Math.max(image.width, image.height) - room) < 1, `${detail}: fills the inset`);
    const [w, h] = turned ? [natural[1], natural[0]] : natural;
    assert.ok(Math.abs(image.width / image.height - w / h) < 0.02, `${detail}: the shape ${w} × ${h}`);
  }

  test("portrait, landscape and tall pages lie within the square with the inset, turned or not", async () => {
    await pickInDialog(app, '.file.single [data-action="pick"]', at("shapes.pdf"));
    await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "shapes.pdf"');
    await waitForScript(app, 'return [...document.querySelectorAll(".page-card img")].every((img) => img.complete && img.naturalWidth > 0)');
    for (const [i, box] of (await boxes()).entries()) assertContained(box, false, `page ${i + 1}`);
    await click(cardButton(0, "rotr"));
    await click(cardButton(2, "rotl"));
    // The turn animates; measured once it has come to rest.
    await waitForScript(app, `return [...document.querySelectorAll(".page-card img")].every((img) => img.getAnimations().length === 0)`);
    const turned = await boxes();
    assertContained(turned[0], true, "page 1 turned right");
    assertContained(turned[1], false, "page 2");
    assertContained(turned[2], true, "page 3 turned left");
    await click('[data-action="reset"]');
  });
});

describe("another file while the first still renders", () => {
  before(() => {
    // Slow to draw: every page holds thousands of strokes.
    writePdf(at("slow.pdf"), { pages: 300, label: "S", filler: 6000 });
    writePdf(at("wide.pdf"), { pages: 60, label: "W", mediaBox: "0 0 792 300" });
  });

  test("only the second file's thumbnails reach the view and the store", async () => {
    await pickInDialog(app, '.file.single [data-action="pick"]', at("slow.pdf"));
    await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "slow.pdf"');
    // The cards come a few dozen a turn.
    await waitForScript(app, 'return document.querySelectorAll(".page-card").length === 300', { what: "every card" });
    await waitForScript(app, 'return document.querySelector(\'img[data-thumb="0"][src]\')', { timeoutMs: 60000 });
    // The window answers while the pages render.
    await click('[data-action="rotall-r"]');
    assert.equal(await app.script('return document.querySelector(".page-card img").style.transform'), "rotate(90deg)");
    assert.ok((await filledThumbs()) < 60, "the slow file renders too fast for this test");

    // Every image that reaches the second file's cards, whenever it comes.
    await app.script(`
      window.thumbSources = [];
      new MutationObserver((changes) => {
        if (document.querySelector(".file-name")?.textContent !== "wide.pdf") return;
        for (const { target } of changes) if (target.isConnected && target.src) window.thumbSources.push(target.src);
      }).observe(document.querySelector("#main"), { attributes: true, attributeFilter: ["src"], subtree: true });`);
    await dropFiles([at("wide.pdf"), at("five.pdf")]);
    await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "wide.pdf"');
    assert.equal(await app.text(".file-meta"), "60 pages");
    await waitForScript(app, 'return document.querySelectorAll(".page-card img[src]").length === 60', {
      timeoutMs: 60000,
      what: "sixty thumbnails",
    });
    // Long enough for a rendering that was not stopped to deliver more pages.
    const delivered = await app.script("return window.thumbSources.length");
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.equal(await app.script("return window.thumbSources.length"), delivered);

    // A re-render draws from the store.
    await click('[data-action="rotall-l"]');
    const shapes = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const sources = [...window.thumbSources, ...[...document.querySelectorAll(".page-card img")].map((img) => img.src)];
      Promise.all(sources.map(async (source) => {
        const image = new Image();
        image.src = source;
        await image.decode();
        return image.naturalWidth > image.naturalHeight ? "wide" : "tall";
      })).then((shapes) => done([...new Set(shapes)]), (error) => done(String(error)));`);
    assert.deepEqual(shapes, ["wide"]);
    assert.equal(await app.script('return document.querySelectorAll(".page-card img[src]").length'), 60);
  });
});

describe("files that are refused or only half usable", () => {
  before(async () => {
    writeFileSync(at("notes.txt"), "not a pdf\n");
    writeFileSync(at("broken.pdf"), "%PDF-1.4\nthis is no pdf at all\n");
    writePdf(at("plain.pdf"), { pages: 2, label: "L" });
    await encryptPdf(at("plain.pdf"), at("locked.pdf"), "");
    writePdf(at("empty.pdf"), { pages: 0 });
    writePdf(at("negative.pdf"), { pages: 2, label: "N", rotate: -90 });
    // The trailer's /Root names the page tree: PDF.js gives up on it, pdf-lib finds the catalog.
    writeFileSync(at("unrenderable.pdf"), pdfText({ pages: 3, label: "U" }).replace("/Root 1 0 R", "/Root 2 0 R"), "latin1");
  });

  async function refusedDrop(file, message) {
    const before = await app.text(".file-name");
    await app.script("window.toastLog = []");
    await dropFiles([file]);
    const toast = await lastShownToast(app);
    assert.equal(toast.classes, "toast error");
    assert.equal(toast.text, message);
    assert.equal(await app.text(".file-name"), before);
  }

  test("a text file, a damaged PDF and a password-protected one are refused; the open file and its edits stay", async () => {
    await click('[data-action="del"]');
    const pages = await cardPages();
    await refusedDrop(at("notes.txt"), "Only PDF files are supported");
    await refusedDrop(at("broken.pdf"), "Could not read file: broken.pdf");
    await refusedDrop(at("locked.pdf"), "This PDF is password-protected: locked.pdf");
    assert.deepEqual(await cardPages(), pages);
    assert.equal(await app.text(".file-meta"), "59 pages · 1 removed");
  });

  test("a file of no pages opens with nothing to save", async () => {
    await dropFiles([at("empty.pdf")]);
    await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "empty.pdf"');
    assert.equal(await app.text(".file-meta"), "0 pages");
    assert.equal(await app.script('return document.querySelector("#page-grid")'), null);
    // Nothing was removed from it, so nothing says so.
    assert.equal(await app.text(".hint"), null);
    assert.equal(await app.script('return document.querySelector(\'[data-action="save"]\').disabled'), true);
  });

  test("a negative stored rotation: turned right it is saved as 0, untouched it stays as it was", async () => {
    await dropFiles([at("negative.pdf")]);
    await waitForScript(app, 'return document.querySelectorAll(".page-card img[src]").length === 2');
    await click(cardButton(0, "rotr"));
    const out = at("negative-out");
    mkdirSync(out);
    await app.script("window.toastLog = []");
    await click('[data-action="save"]');
    await saveInFolder(dialogTitles.save, out);
    assert.equal((await lastShownToast(app)).text, "Saved: negative_edited.pdfShow in folder");
    const saved = path.join(out, "negative_edited.pdf");
    assert.deepEqual(await pageLabels(saved), ["N 1", "N 2"]);
    assert.deepEqual((await pageBoxes(saved)).map((page) => page.rotate), [0, -90]);
  });
});

test("a file PDF.js cannot render shows empty squares and can still be edited and saved", async () => {
  await dropFiles([at("unrenderable.pdf")]);
  await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "unrenderable.pdf"');
  assert.deepEqual(await cardPages(), [1, 2, 3]);
  await click(cardButton(0, "del"));
  await click(cardButton(1, "rotl"));
  const out = at("unrenderable-out");
  mkdirSync(out);
  await app.script("window.toastLog = []");
  await click('[data-action="save"]');
  await saveInFolder(dialogTitles.save, out);
  assert.equal((await lastShownToast(app)).text, "Saved: unrenderable_edited.pdfShow in folder");
  const saved = path.join(out, "unrenderable_edited.pdf");
  assert.deepEqual(await pageLabels(saved), ["U 2", "U 3"]);
  assert.deepEqual((await pageBoxes(saved)).map((page) => page.rotate), [0, 270]);
  // By now a rendering would long have delivered its three images.
  assert.equal(await filledThumbs(), 0);
  // The square stays in its place, empty.
  assert.equal(await app.script('return document.querySelector(".page-card .thumb").getBoundingClientRect().height > 100'), true);
});
