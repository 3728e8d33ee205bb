// The Merge tool in the real window: real drops and dialogs, and the written
// file read back page by page.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "./bounded-test.js";
import { promisify } from "node:util";

import { By } from "selenium-webdriver";

import { chooseInDialog, dialogTitles, saveInFolder } from "./desktop.js";
import { startApp } from "./harness.js";
import {
  dropFiles,
  encryptPdf,
  lastShownToast,
  openTool,
  pageBoxes,
  pageLabels,
  recordToasts,
  saveScreenshot,
  toastOverBars,
  waitForScript,
  writePdf,
} from "./web-fixtures.js";

const run = promisify(execFile);
const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-merge-"));
const alpha = path.join(files, "alpha.pdf");
const bravo = path.join(files, "Bravo & <co>.PDF");
const charlie = path.join(files, "charlie.pdf");
const notes = path.join(files, "notes.txt");
const locked = path.join(files, "locked.pdf");
const damaged = path.join(files, "damaged.pdf");
const outputs = (name) => {
  const dir = path.join(files, name);
  mkdirSync(dir);
  return dir;
};

let app;

before(async () => {
  writePdf(alpha, { pages: 2, label: "A" });
  writePdf(bravo, { pages: 1, label: "B", rotate: 90, mediaBox: "0 0 300 400" });
  writePdf(charlie, { pages: 3, label: "C" });
  writeFileSync(notes, "not a pdf\n");
  await encryptPdf(alpha, locked, "");
  writeFileSync(damaged, "%PDF-1.4\nthis is no PDF body\n");
  app = await startApp();
  await openTool(app, "merge");
  await recordToasts(app);
});

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

// Merge's dialog takes several files.
async function pickFile(file) {
  await app.driver.findElement(By.css(".dropzone")).click();
  await chooseInDialog(dialogTitles.openMany, file);
}

const rowNames = () => app.script('return [...document.querySelectorAll(".file .file-name")].map((e) => e.textContent)');
const toasts = () => app.script("const log = window.toastLog.map((t) => t.classes + ' | ' + t.text); window.toastLog = []; return log;");
const lastToast = () => lastShownToast(app);
const uniqueToasts = (log) => [...new Set(log)];

test("a drop adds the PDFs in drop order, refusing a text file once and bad PDFs by name", async () => {
  await dropFiles([alpha, notes, locked, bravo, damaged, charlie]);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 3');
  // Let the intake finish: its last refusal comes after the last row.
  await waitForScript(app, `return document.querySelector(".bar")?.textContent.includes("3 files · 6 pages")`);
  assert.deepEqual(await rowNames(), ["alpha.pdf", "Bravo & <co>.PDF", "charlie.pdf"]);
  assert.deepEqual(uniqueToasts(await toasts()), [
    "toast error | Only PDF files are supported",
    "toast error | This PDF is password-protected: locked.pdf",
    "toast error | Could not read file: damaged.pdf",
  ]);
  assert.equal(await app.script('return document.querySelector(".file:nth-child(2) .file-name").title'), bravo);
  assert.equal(await app.script('return document.querySelector("[data-action=merge]").disabled'), false);
  await saveScreenshot(app, "merge-list");
});

test("a reordered list merges page for page in its order, rotation and size kept; the list stays", async () => {
  // Bravo up: bravo, alpha, charlie.
  await app.driver.findElement(By.css('[data-action="up"][data-i="1"]')).click();
  await waitForScript(app, 'return document.querySelector(".file .file-name").textContent.startsWith("Bravo")');
  const out = outputs("merged");
  await app.driver.findElement(By.css('[data-action="merge"]')).click();
  await saveInFolder(dialogTitles.save, out);
  const toast = await lastToast();
  assert.equal(toast.text, "Saved: merged.pdfShow in folder");
  const output = path.join(out, "merged.pdf");
  await run("qpdf", ["--check", output]);
  assert.deepEqual(await pageLabels(output), ["B 1", "A 1", "A 2", "C 1", "C 2", "C 3"]);
  const boxes = await pageBoxes(output);
  assert.deepEqual(boxes[0], { rotate: 90, mediaBox: [0, 0, 300, 400] });
  assert.deepEqual(boxes[1], { rotate: 0, mediaBox: [0, 0, 612, 792] });
  assert.deepEqual(await rowNames(), ["Bravo & <co>.PDF", "alpha.pdf", "charlie.pdf"]);
  assert.equal(await app.script('return document.querySelector("[data-action=merge]").textContent'), "Merge & save");
});

test("the same file twice gives its pages twice; a switch of tool and language keeps the list", async () => {
  await pickFile(alpha);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 4');
  await openTool(app, "split");
  await app.script('const s = document.querySelector("#lang"); s.value = "pl"; s.dispatchEvent(new Event("change"));');
  await openTool(app, "merge");
  await app.script('const s = document.querySelector("#lang"); s.value = "en"; s.dispatchEvent(new Event("change"));');
  assert.deepEqual(await rowNames(), ["Bravo & <co>.PDF", "alpha.pdf", "charlie.pdf", "alpha.pdf"]);
  const out = outputs("twice");
  await app.script("window.toastLog = []");
  await app.driver.findElement(By.css('[data-action="merge"]')).click();
  await saveInFolder(dialogTitles.save, out);
  await waitForScript(app, `return window.toastLog.some((t) => !t.classes.includes("hidden") && t.text.startsWith("Saved: merged.pdf"))`);
  assert.deepEqual(await pageLabels(path.join(out, "merged.pdf")), ["B 1", "A 1", "A 2", "C 1", "C 2", "C 3", "A 1", "A 2"]);
});

test("a listed file gone before merging: the error toast, no output, the row stays", async () => {
  const doomed = path.join(files, "doomed.pdf");
  writePdf(doomed, { pages: 1, label: "D" });
  await pickFile(doomed);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 5');
  rmSync(doomed);
  await app.script("window.toastLog = []");
  const out = outputs("failed");
  await app.driver.findElement(By.css('[data-action="merge"]')).click();
  await saveInFolder(dialogTitles.save, out);
  const toast = await lastToast();
  assert.equal(toast.classes, "toast error");
  assert.match(toast.text, /^Something went wrong: .+/);
  await waitForScript(app, 'return document.querySelector("[data-action=merge]").textContent === "Merge & save"');
  // The bar near the bottom: the toast keeps out of its way, also while the view scrolls.
  assert.deepEqual((await toastOverBars(app)).covered, []);
  const height = await app.script('const m = document.querySelector("#main"); return m.scrollHeight - m.clientHeight');
  for (let top = 0; top <= height + 40; top += 40) {
    await app.script(`document.querySelector("#main").scrollTop = ${top}`);
    const shown = await toastOverBars(app);
    // Hidden again after its 6 seconds: nothing left to check.
    if (!shown) break;
    assert.deepEqual(shown.covered, [], `scrolled to ${top}`);
  }
  assert.deepEqual(readdirSync(out), []);
  assert.equal((await rowNames()).length, 5);
});

test("Clear empties the list; one row disables merging and shows the hint", async () => {
  // The error toast of before, if still shown, is not in the way.
  await app.driver.findElement(By.css('[data-action="clear"]')).click();
  await waitForScript(app, 'return !document.querySelector(".files")');
  assert.equal(await app.script('return !!document.querySelector(".bar") || !!document.querySelector(".hint")'), false);
  await pickFile(charlie);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 1');
  assert.equal(await app.script('return document.querySelector(".bar > span").textContent'), "1 files · 3 pages");
  assert.equal(await app.script('return document.querySelector("[data-action=merge]").disabled'), true);
  assert.equal(await app.script('return document.querySelector(".hint").textContent'), "Add at least 2 files to merge.");
  assert.ok(existsSync(charlie));
});

test("files of no pages alone cannot be merged: the hint, and nothing written", async () => {
  const empty = path.join(files, "empty.pdf");
  writePdf(empty, { pages: 0 });
  await app.script('document.querySelector("#toast").classList.add("hidden")');
  await app.driver.findElement(By.css('[data-action="clear"]')).click();
  await dropFiles([empty, empty]);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 2');
  assert.equal(await app.script('return document.querySelector(".bar > span").textContent'), "2 files · 0 pages");
  assert.equal(await app.script('return document.querySelector("[data-action=merge]").disabled'), true);
  assert.equal(await app.script('return document.querySelector(".hint").textContent'), "Add at least 2 files to merge.");
  // With a page beside them they merge.
  await pickFile(charlie);
  await waitForScript(app, 'return document.querySelectorAll(".file").length === 3');
  assert.equal(await app.script('return document.querySelector("[data-action=merge]").disabled'), false);
  assert.equal(await app.script('return document.querySelector(".hint")'), null);
});
