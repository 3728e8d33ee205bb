// Opens that overlap in the real window: a large file picked first, and a
// small one dropped while it is still being read (the read gate holds the
// large file's read until the drop has been taken in).
// In Organize and Split the small one is shown, stays shown after the large
// one's load has ended, keeps the edits made on it, and is what is saved, and
// the large one's read stops at the drop, so the web process never holds it;
// in Merge the rows keep the order the files were asked for.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "./bounded-test.js";

import { By } from "selenium-webdriver";

import { chooseInDialog, dialogTitles, saveInFolder } from "./desktop.js";
import { startApp, waitFor } from "./harness.js";
import {
  clickPastToast,
  gateRead,
  lastShownToast,
  openTool,
  pageBoxes,
  pageLabels,
  readGateEnv,
  readyDrop,
  recordToasts,
  releaseReadGates,
  resetWebProcessPeak,
  waitForScript,
  watchRead,
  webProcesses,
  webProcessKiB,
  writeLargePdf,
  writePdf,
} from "./web-fixtures.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-latest-"));
const at = (name) => path.join(files, name);
const large = at("gated-large.pdf");
const small = at("small.pdf");

// Large enough that a read of it that went on to its end is plain in the web
// process's memory; how fast it is read does not matter, as its read is held
// while the small file is dropped.
const largeMegabytes = 600;

let app;

before(async () => {
  writeLargePdf(large, { label: "L", megabytes: largeMegabytes });
  writePdf(small, { pages: 5, label: "S" });
  writePdf(at("probe.pdf"), { pages: 1, label: "P" });
  writePdf(at("middle.pdf"), { pages: 2, label: "M" });
  app = await startApp({ env: readGateEnv(at("gate")) });
  await recordToasts(app);
  // How many drops the page has been told of: the tools take a drop in as
  // it is told, so a drop counted has been taken in.
  await app.script('window.dropsTold = 0; window.__VELLOMAR__.listen("drag-drop", () => { window.dropsTold += 1; });');
});

after(async () => {
  releaseReadGates();
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

// The web process's resident size from now on; the returned function ends
// the watch and answers how far above the start it went at most, in bytes.
function watchGrowth() {
  const web = webProcesses(app);
  const start = webProcessKiB(app, web).rss;
  const peakReset = resetWebProcessPeak(app);
  let peak = start;
  const sampler = setInterval(() => {
    peak = Math.max(peak, webProcessKiB(app, web).rss);
  }, 20);
  sampler.unref();
  return () => {
    clearInterval(sampler);
    // The kernel's peak since the reset catches what the samples missed.
    if (peakReset) peak = Math.max(peak, webProcessKiB(app, web).peak);
    return (peak - start) * 1024;
  };
}

// The large file picked in the open dialog, and `dropped` dropped while the
// shell's read of the large one is held; `until` (a page script) is what
// must be true before the read is let go. Answers the read, to be waited for.
async function largeThenDrop(dialog, dropped, until) {
  const held = gateRead(app, large);
  try {
    const drop = await readyDrop(dropped);
    let read;
    try {
      read = watchRead(app, large);
      await app.driver.findElement(By.css(".dropzone")).click();
      await chooseInDialog(dialog, large);
      await held.held;
      await drop.drop();
    } finally {
      await drop.stop();
    }
    await waitForScript(app, until, { timeoutMs: 60000, what: until });
    return read;
  } finally {
    held.release();
  }
}

// In Organize and Split: let go once the small file is shown, so its open
// has overtaken the large one's (which stops its read) by then.
const largeThenSmall = () =>
  largeThenDrop(dialogTitles.open, [small], 'return document.querySelector(".file-name")?.textContent === "small.pdf"');

// A read of the large file that went on to its end would add the whole file
// to what the tool's first open starts (its workers: some 300 MB).
const largeBytes = largeMegabytes * (1 << 20);
const grewText = (bytes) => `the web process grew by ${Math.round(bytes / (1 << 20))} MB`;

// Waits until the large file's load has ended in every way it can: its read
// is over, and any page count the front end then asks of its one background
// worker is answered. That worker answers in turn, so once a file dropped
// afterwards on Merge is listed, the large file's count came back before.
async function largeLoadEnded(read, tool) {
  await waitFor(() => read.ended, "the shell to finish reading the large file", 120000);
  await openTool(app, "merge");
  const probe = await readyDrop([at("probe.pdf")]);
  try {
    await probe.drop();
  } finally {
    await probe.stop();
  }
  await waitForScript(app, 'return [...document.querySelectorAll(".file .file-name")].some((e) => e.textContent === "probe.pdf")', {
    what: "the probe row",
  });
  await app.driver.findElement(By.css('[data-action="clear"]')).click();
  await openTool(app, tool);
}

const shownName = () => app.text(".file-name");

const click = (selector) => clickPastToast(app, selector);

async function saveInto(folder, button) {
  mkdirSync(folder);
  await app.script("window.toastLog = []");
  await click(button);
  await saveInFolder(dialogTitles.save, folder);
  return lastShownToast(app);
}

describe("Organize", () => {
  before(() => openTool(app, "organize"));

  test("the small file, dropped while the large one is read, stays with its edits and is what is saved", async () => {
    const growth = watchGrowth();
    const read = await largeThenSmall();
    await waitForScript(app, 'return document.querySelectorAll(".page-card").length === 5', { what: "the small file's cards" });
    assert.equal(await shownName(), "small.pdf");

    await click('.page-card[data-idx="1"] [data-action="del"]');
    await click('.page-card[data-idx="0"] [data-action="rotr"]');
    await largeLoadEnded(read, "organize");
    const grown = growth();
    assert.ok(grown < largeBytes, grewText(grown));

    assert.equal(await shownName(), "small.pdf");
    assert.equal(await app.text(".file-meta"), "4 pages · 1 removed");
    assert.deepEqual(
      await app.script('return [...document.querySelectorAll(".page-card img")].map((img) => [Number(img.dataset.thumb) + 1, img.style.transform])'),
      [[1, "rotate(90deg)"], [3, "rotate(0deg)"], [4, "rotate(0deg)"], [5, "rotate(0deg)"]],
    );
    // Every card holds a thumbnail of the small file: none of the large one's took a card.
    await waitForScript(app, 'return document.querySelectorAll(".page-card img[src]").length === 4', { what: "the thumbnails" });

    const toast = await saveInto(at("organize-out"), '[data-action="save"]');
    assert.equal(toast.text, "Saved: small_edited.pdfShow in folder");
    const saved = at("organize-out/small_edited.pdf");
    assert.deepEqual(await pageLabels(saved), ["S 1", "S 3", "S 4", "S 5"]);
    assert.deepEqual((await pageBoxes(saved)).map((page) => page.rotate), [90, 0, 0, 0]);
  });
});

describe("Split", () => {
  before(() => openTool(app, "split"));

  test("the small file, dropped while the large one is read, stays with its range and is what is saved", async () => {
    const growth = watchGrowth();
    const read = await largeThenSmall();

    const from = await app.driver.findElement(By.css("#from"));
    await from.clear();
    await from.sendKeys("2");
    const to = await app.driver.findElement(By.css("#to"));
    await to.clear();
    await to.sendKeys("4");
    await largeLoadEnded(read, "split");
    const grown = growth();
    assert.ok(grown < largeBytes, grewText(grown));

    assert.equal(await shownName(), "small.pdf");
    assert.equal(await app.text(".file-meta"), "5 pages");
    assert.equal(await app.text(".range-preview"), "Will save 3 page(s): 2, 3, 4");
    const toast = await saveInto(at("split-out"), '[data-action="split"]');
    assert.equal(toast.text, "Saved: small_pages.pdfShow in folder");
    assert.deepEqual(await pageLabels(at("split-out/small_pages.pdf")), ["S 2", "S 3", "S 4"]);
  });
});

describe("Merge", () => {
  before(() => openTool(app, "merge"));

  test("files dropped while an earlier pick is read are listed after it, in their own order", async () => {
    // Let go once the page has taken the drop in, while the pick still loads.
    const dropsBefore = await app.script("return window.dropsTold");
    await largeThenDrop(dialogTitles.openMany, [at("middle.pdf"), small], `return window.dropsTold > ${dropsBefore}`);
    await waitForScript(app, 'return document.querySelectorAll(".file .file-name").length === 3', { timeoutMs: 120000, what: "three rows" });
    assert.deepEqual(
      await app.script('return [...document.querySelectorAll(".file .file-name")].map((e) => e.textContent)'),
      ["gated-large.pdf", "middle.pdf", "small.pdf"],
    );
    assert.equal(await app.text(".bar span"), "3 files · 8 pages");
  });
});
