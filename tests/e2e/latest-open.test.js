// Opens that overlap in the real window: a large file picked first, whose
// read takes seconds, and a small one dropped while it is still being read.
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
  lastShownToast,
  openTool,
  pageBoxes,
  pageLabels,
  readyDrop,
  recordToasts,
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
const large = at("large.pdf");
const small = at("small.pdf");

// Large enough that the shell's read of it outlasts a quick drop of the small
// file and that file's load by a wide margin on a quiet machine (a read of
// some three seconds, where the drop and the small load take about one); the
// test says so when it did not.
const largeMegabytes = 600;

let app;

before(async () => {
  writeLargePdf(large, { label: "L", megabytes: largeMegabytes });
  writePdf(small, { pages: 5, label: "S" });
  writePdf(at("probe.pdf"), { pages: 1, label: "P" });
  writePdf(at("middle.pdf"), { pages: 2, label: "M" });
  app = await startApp();
  await recordToasts(app);
});

after(async () => {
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

// The large file picked in the open dialog, and the small one dropped as
// soon as the shell reads the large one; answers the read, to be waited for,
// and whether it was still going when the drop was made (the drop stops it).
async function largeThenSmall() {
  const drop = await readyDrop([small]);
  try {
    const read = watchRead(app, large);
    await app.driver.findElement(By.css(".dropzone")).click();
    await chooseInDialog(dialogTitles.open, large);
    await waitFor(() => read.started, "the shell to read the large file", 30000);
    const overlapped = !read.ended;
    await drop.drop();
    return { read, overlapped };
  } finally {
    await drop.stop();
  }
}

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
    const { read, overlapped } = await largeThenSmall();
    await waitForScript(app, 'return document.querySelectorAll(".page-card").length === 5', { what: "the small file's cards" });
    assert.equal(await shownName(), "small.pdf");
    assert.equal(overlapped, true, "the large file was read too fast for this test");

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
    const { read, overlapped } = await largeThenSmall();
    await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "small.pdf"', { what: "the small file" });
    assert.equal(overlapped, true, "the large file was read too fast for this test");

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
    const drop = await readyDrop([at("middle.pdf"), small]);
    try {
      const read = watchRead(app, large);
      await app.driver.findElement(By.css(".dropzone")).click();
      await chooseInDialog(dialogTitles.openMany, large);
      await waitFor(() => read.started, "the shell to read the large file", 30000);
      await drop.drop();
      assert.equal(read.ended, false, "the large file was read too fast for this test");
    } finally {
      await drop.stop();
    }
    await waitForScript(app, 'return document.querySelectorAll(".file .file-name").length === 3', { timeoutMs: 120000, what: "three rows" });
    assert.deepEqual(
      await app.script('return [...document.querySelectorAll(".file .file-name")].map((e) => e.textContent)'),
      ["large.pdf", "middle.pdf", "small.pdf"],
    );
    assert.equal(await app.text(".bar span"), "3 files · 8 pages");
  });
});
