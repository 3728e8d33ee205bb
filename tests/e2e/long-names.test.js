// An input named as long as a file name may be (252 bytes of UTF-8): every
// name a tool makes from it is cut to fit in 255 bytes, between characters,
// its suffix whole, and the file is written under that name.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "./bounded-test.js";

import { By } from "selenium-webdriver";

import { chooseInDialog, dialogTitles, saveInFolder } from "./desktop.js";
import { startApp } from "./harness.js";
import { clickPastToast, lastShownToast, openTool, pickInDialog, recordToasts, waitForScript, writePdf, writePng } from "./web-fixtures.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-names-"));
// "ż" is two bytes: 124 of them and ".pdf" make 252.
const stem = "ż".repeat(124);
const input = path.join(files, `${stem}.pdf`);
const bytes = (name) => Buffer.byteLength(name, "utf8");
// The stem as long as the suffix leaves room for: 255 bytes in all.
const fitted = (suffix) => "ż".repeat(Math.floor((255 - bytes(suffix)) / 2)) + suffix;

let app;
let outputs = 0;
const newFolder = () => {
  const dir = path.join(files, `out-${(outputs += 1)}`);
  mkdirSync(dir);
  return dir;
};

before(async () => {
  assert.equal(bytes(path.basename(input)), 252);
  writePdf(input, { pages: 3, label: "L" });
  app = await startApp();
  await recordToasts(app);
});

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

const click = (selector) => clickPastToast(app, selector);

async function openInTool(tool) {
  await openTool(app, tool);
  await pickInDialog(app, '[data-action="pick"]', input);
  await waitForScript(app, `return document.querySelector(".file-name")?.textContent === ${JSON.stringify(path.basename(input))}`);
}

// Saves through the save dialog with the proposed name kept; answers the folder.
async function saveKeepingName(selector, okText) {
  await app.script("window.toastLog = []");
  await click(selector);
  const folder = newFolder();
  await saveInFolder(dialogTitles.save, folder);
  const toast = await lastShownToast(app, { timeoutMs: 30000 });
  assert.equal(toast.text, okText(folder));
  return folder;
}

function assertWritten(folder, names) {
  assert.deepEqual(readdirSync(folder).sort(), [...names].sort());
  for (const name of names) {
    assert.ok(bytes(name) <= 255, `${bytes(name)} bytes: ${name}`);
    assert.equal(readFileSync(path.join(folder, name)).subarray(0, 5).toString("latin1"), "%PDF-");
  }
}

test("Split: the selection's proposed name and every page's name", async () => {
  await openInTool("split");
  const name = fitted("_pages.pdf");
  assertWritten(await saveKeepingName('[data-action="split"]', () => `Saved: ${name}Show in folder`), [name]);

  await app.driver.findElement(By.css('input[name="mode"][value="each"]')).click();
  await waitForScript(app, `return document.querySelector('.option.on input[value="each"]') !== null`);
  await app.script("window.toastLog = []");
  await click('[data-action="split"]');
  const folder = newFolder();
  await chooseInDialog(dialogTitles.folder, folder);
  assert.equal((await lastShownToast(app, { timeoutMs: 30000 })).text, "Saved 3 filesShow in folder");
  assertWritten(folder, ["_page_1.pdf", "_page_2.pdf", "_page_3.pdf"].map(fitted));
});

test("Organize: the proposed name", async () => {
  await openInTool("organize");
  const name = fitted("_edited.pdf");
  assertWritten(await saveKeepingName('[data-action="save"]', () => `Saved: ${name}Show in folder`), [name]);
});

test("Compress: the proposed name", async () => {
  await openInTool("compress");
  await click('[data-action="compress"]');
  const folder = newFolder();
  await saveInFolder(dialogTitles.save, folder);
  await waitForScript(app, 'return !!document.querySelector(".result-card")', { timeoutMs: 60000 });
  const name = fitted("_compressed.pdf");
  assert.equal(await app.script('return document.querySelector(".result-card p.muted").textContent'), name);
  assertWritten(folder, [name]);
});

test("Sign: the proposed name", async () => {
  const png = path.join(files, "sig.png");
  writePng(png, 60, 20, (x, y) => (y > 8 && y < 12 ? [20, 40, 160, 255] : [0, 0, 0, 0]));
  const signature = { id: "names-test", dataUrl: `data:image/png;base64,${readFileSync(png).toString("base64")}`, w: 60, h: 20 };
  // Read when the Sign view first draws.
  await app.script("localStorage.setItem('vellomar.signatures', JSON.stringify([arguments[0]]))", signature);
  await openInTool("sign");
  await click(".sig-chip");
  await waitForScript(app, 'return document.querySelectorAll(".placed").length === 1');
  const name = fitted("_signed.pdf");
  assertWritten(await saveKeepingName('[data-action="save"]', () => `Saved: ${name}Show in folder`), [name]);
  assert.ok(existsSync(input), "the input stays");
});
