// The Compress screen in the real window: open, compress through the native
// engine, the result card against the written file, refusals at opening.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "./bounded-test.js";
import { pathToFileURL } from "node:url";
import { promisify } from "node:util";

import { PDFDocument } from "pdf-lib";
import { By } from "selenium-webdriver";

import { dialogTitles, saveInFolder, startFakeFileManager } from "./desktop.js";
import { startApp } from "./harness.js";
import { dropFiles, encryptPdf, lastShownToast, openTool, pickInDialog, recordToasts, saveScreenshot, waitForScript, writePdf } from "./web-fixtures.js";
import { formatSize } from "../../web/tools/compress.js";

const run = promisify(execFile);
const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-compress-"));
const input = path.join(files, "report.pdf");
const locked = path.join(files, "locked.pdf");
const firstOut = path.join(files, "first");
const secondOut = path.join(files, "second");

let app;

before(async () => {
  writePdf(input, { pages: 3, filler: 3000 });
  await encryptPdf(input, locked, "user-secret");
  mkdirSync(firstOut);
  mkdirSync(secondOut);
  app = await startApp();
  await openTool(app, "compress");
  await recordToasts(app);
});

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});


async function compressInto(folder, level) {
  await app.driver.findElement(By.css(`input[name="level"][value="${level}"]`)).click();
  await waitForScript(app, `return document.querySelector('input[value="${level}"]').closest(".option").classList.contains("on")`);
  await app.driver.findElement(By.css('[data-action="compress"]')).click();
  await saveInFolder(dialogTitles.save, folder);
  await waitForScript(app, 'return !!document.querySelector(".result-card")', { timeoutMs: 60000 });
}

test("open a PDF and compress it at light: the card shows the written sizes and the output opens", async () => {
  // A click on the icon inside the dropzone counts as a click on the dropzone.
  await pickInDialog(app, ".dropzone svg", input);
  await waitForScript(app, 'return !!document.querySelector(".file.single")');
  const inputSize = statSync(input).size;
  assert.equal(await app.text(".file-name"), "report.pdf");
  assert.equal(await app.text(".file-meta"), `3 pages · ${formatSize(inputSize, "en")}`);
  assert.equal(await app.text(".option.on strong"), "Recommended");
  assert.equal(await app.text(".option.on .tag"), "best choice");

  await saveScreenshot(app, "compress-ready");
  await compressInto(firstOut, "light");
  const output = path.join(firstOut, "report_compressed.pdf");
  const outputSize = statSync(output).size;
  assert.ok(outputSize < inputSize / 2, `${outputSize} of ${inputSize}`);
  const pct = Math.floor((200 * (inputSize - outputSize) + inputSize) / (2 * inputSize));
  assert.equal(await app.text(".size-before"), formatSize(inputSize, "en"));
  assert.equal(await app.text(".size-after"), formatSize(outputSize, "en"));
  assert.equal(await app.text(".badge-pct"), `\u2212${pct}%`);
  assert.equal(await app.text(".result-card p"), `You saved ${formatSize(inputSize - outputSize, "en")}!`);
  assert.equal(await app.text(".result-card .muted"), "report_compressed.pdf");
  assert.equal(await app.text(".hint"), "Still too big? Try the “Strong” level.");

  await saveScreenshot(app, "compress-result");
  const doc = await PDFDocument.load(readFileSync(output));
  assert.equal(doc.getPageCount(), 3);
  await run("qpdf", ["--check", output]);

  const fileManager = await startFakeFileManager();
  try {
    await app.driver.findElement(By.css('[data-action="reveal"]')).click();
    const [call] = await fileManager.waitForCalls(1);
    assert.deepEqual(call.uris, [pathToFileURL(output).href]);
  } finally {
    await fileManager.stop();
  }
});

test("a file that cannot get smaller gives the neutral card and an exact copy", async () => {
  const engineOutput = path.join(firstOut, "report_compressed.pdf");
  await app.driver.findElement(By.css('[data-action="again"]')).click();
  await waitForScript(app, 'return !!document.querySelector(".dropzone")');
  await pickInDialog(app, ".dropzone", engineOutput);
  await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "report_compressed.pdf"');
  // The level chosen before is kept.
  assert.equal(await app.text(".option.on strong"), "Light");

  await compressInto(secondOut, "light");
  const output = path.join(secondOut, "report_compressed_compressed.pdf");
  assert.deepEqual(readFileSync(output), readFileSync(engineOutput));
  assert.equal(await app.script('return document.querySelector(".result-card").className'), "result-card neutral");
  assert.equal(await app.script('return document.querySelectorAll(".badge-pct").length'), 0);
  assert.equal(await app.text(".size-after"), formatSize(statSync(engineOutput).size, "en"));
  assert.equal(
    await app.text(".result-card p"),
    "This file is already well optimized – it can’t be made smaller at this level.",
  );
});

test("a password-protected PDF is refused when it is opened", async () => {
  await app.script("window.toastLog = []");
  await dropFiles([locked, input]);
  const toast = await lastShownToast(app);
  assert.equal(toast.classes, "toast error");
  assert.equal(toast.text, "This PDF is password-protected: locked.pdf");
  // Only the first dropped path is taken: the result card of before stays.
  assert.equal(await app.script('return !!document.querySelector(".result-card")'), true);
});

test("a drop on the result card opens the file; protection found only when compressing is reported", async () => {
  const changing = path.join(files, "changing.pdf");
  copyFileSync(input, changing);
  await dropFiles([changing]);
  await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "changing.pdf"');
  assert.equal(await app.script('return document.querySelectorAll(".result-card").length'), 0);

  copyFileSync(locked, changing);
  await app.script("window.toastLog = []");
  await app.driver.findElement(By.css('[data-action="compress"]')).click();
  await saveInFolder(dialogTitles.save, secondOut);
  const toast = await lastShownToast(app);
  assert.equal(toast.classes, "toast error");
  assert.equal(toast.text, "Something went wrong: This PDF is password-protected");
  assert.equal(await app.text(".file-name"), "changing.pdf");
  assert.equal(await app.text('[data-action="compress"]'), "Compress & save");
  assert.ok(!existsSync(path.join(secondOut, "changing_compressed.pdf")));
});
