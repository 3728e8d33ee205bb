// The Split tool in the real window: a custom selection in order with
// repetition, every page into a folder, and a range refused before any dialog.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "./bounded-test.js";

import { By } from "selenium-webdriver";

import { chooseInDialog, dialogTitles, findDialog, saveInFolder } from "./desktop.js";
import { startApp } from "./harness.js";
import { dropFiles, lastShownToast, openTool, pageLabels, pickInDialog, recordToasts, waitForScript, writePdf } from "./web-fixtures.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-split-"));
const report = path.join(files, "report.pdf");
const other = path.join(files, "other.pdf");
const notes = path.join(files, "notes.txt");

let app;

before(async () => {
  writePdf(report, { pages: 10, label: "R" });
  writePdf(other, { pages: 7, label: "O" });
  writeFileSync(notes, "not a pdf\n");
  app = await startApp();
  await openTool(app, "split");
  await recordToasts(app);
});

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

const lastToast = () => lastShownToast(app);

async function chooseMode(mode) {
  await app.driver.findElement(By.css(`input[name="mode"][value="${mode}"]`)).click();
  await waitForScript(app, `return document.querySelector('.option.on input[value="${mode}"]') !== null`);
}

async function typeRange(value) {
  const field = await app.driver.findElement(By.css("#range"));
  await field.clear();
  await field.sendKeys(value);
}

test("open a PDF: the fields take its page count and the preview follows the typing", async () => {
  await pickInDialog(app, ".dropzone", report);
  await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "report.pdf"');
  assert.equal(await app.script('return document.querySelector("#from").value + "-" + document.querySelector("#to").value'), "1-10");
  assert.equal(await app.text(".range-preview"), "Will save 10 page(s): 1, 2, 3, 4, 5, 6, 7, 8, 9, 10");

  await chooseMode("custom");
  assert.equal(await app.script("return document.activeElement.id"), "range");
  assert.match(await app.text(".range-preview"), /^Type page numbers/);
  await typeRange("3, 1-2, 3");
  assert.equal(await app.text(".range-preview"), "Will save 4 page(s): 3, 1, 2, 3");
  // Written in place: the field still has the focus and the caret at the end.
  assert.equal(await app.script("const f = document.activeElement; return f.id + ':' + f.selectionStart"), "range:9");
});

test("a custom selection is saved in its order, repetitions kept", async () => {
  const out = path.join(files, "pages");
  mkdirSync(out);
  await app.driver.findElement(By.css('[data-action="split"]')).click();
  await saveInFolder(dialogTitles.save, out);
  const toast = await lastToast();
  assert.equal(toast.text, "Saved: report_pages.pdfShow in folder");
  assert.deepEqual(await pageLabels(path.join(out, "report_pages.pdf")), ["R 3", "R 1", "R 2", "R 3"]);
});

test("an invalid range shows the invalid line and, on saving, the range toast without a dialog", async () => {
  await typeRange("1\u20133");
  assert.equal(await app.text(".range-preview"), "Invalid page range (1\u201310)");
  await app.script("window.toastLog = []");
  await app.driver.findElement(By.css('[data-action="split"]')).click();
  const toast = await lastToast();
  assert.equal(toast.classes, "toast error");
  assert.equal(toast.text, "Invalid page range");
  await assert.rejects(findDialog(dialogTitles.save, { timeoutMs: 1500 }), /timed out/);
});

test("every page into a folder: zero-padded names, one page each, one toast for all", async () => {
  const out = path.join(files, "each");
  mkdirSync(out);
  await chooseMode("each");
  assert.equal(await app.script('return document.querySelector("#from").disabled'), true);
  await app.script("window.toastLog = []");
  await app.driver.findElement(By.css('[data-action="split"]')).click();
  await chooseInDialog(dialogTitles.folder, out);
  const toast = await lastToast();
  assert.equal(toast.text, "Saved 10 files" + "Show in folder");
  const names = readdirSync(out).sort();
  assert.deepEqual(names, Array.from({ length: 10 }, (_, i) => `report_page_${String(i + 1).padStart(2, "0")}.pdf`));
  for (const [i, name] of names.entries()) assert.deepEqual(await pageLabels(path.join(out, name)), [`R ${i + 1}`]);
});

test("a drop opens its first path only; a text file first is refused and nothing else is tried", async () => {
  await app.script("window.toastLog = []");
  await dropFiles([notes, other]);
  const toast = await lastToast();
  assert.equal(toast.text, "Only PDF files are supported");
  assert.equal(await app.text(".file-name"), "report.pdf");

  await dropFiles([other, report]);
  await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "other.pdf"');
  // The mode stays; the fields start again from the new file.
  assert.equal(await app.script('return document.querySelector(".option.on input").value'), "each");
  await chooseMode("fromto");
  assert.equal(await app.script('return document.querySelector("#from").value + "-" + document.querySelector("#to").value'), "1-7");
});

test("a file of no pages: every mode refuses with the range toast, before any dialog, and writes nothing", async () => {
  const empty = path.join(files, "empty.pdf");
  writePdf(empty, { pages: 0 });
  await dropFiles([empty]);
  await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "empty.pdf"');
  for (const mode of ["each", "fromto", "custom"]) {
    await chooseMode(mode);
    if (mode === "custom") await typeRange("1-");
    await app.script('window.toastLog = []; document.querySelector("#toast").classList.add("hidden")');
    await app.driver.findElement(By.css('[data-action="split"]')).click();
    const toast = await lastToast();
    assert.equal(`${toast.classes} | ${toast.text}`, "toast error | Invalid page range", mode);
    await assert.rejects(findDialog(mode === "each" ? dialogTitles.folder : dialogTitles.save, { timeoutMs: 1500 }), /timed out/);
  }
  assert.deepEqual(readdirSync(files).filter((name) => name.startsWith("empty")), ["empty.pdf"]);
});
