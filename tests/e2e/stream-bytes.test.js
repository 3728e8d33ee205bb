// Pages whose content streams have an indirect /Length, their data ending in
// CR or LF (a byte pdf-lib's scan for `endstream` would take for the end of
// line before it), copied by Merge, Split, Organize and Sign in the real
// window: each written page holds its source page's content streams byte for
// byte, and qpdf finds nothing wrong with the file. Merge also takes a file
// whose stream and length an incremental update redefined, and one whose
// length is defined twice, a wrong value first.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "./bounded-test.js";

import { By } from "selenium-webdriver";

import { flateContentsEndingIn, indirectLengthPdf } from "../fixtures/pdf.js";
import { contentStreams, qpdfObjects, revisedContentsPdf } from "../fixtures/stream-bytes.js";
import { chooseInDialog, dialogTitles, saveInFolder } from "./desktop.js";
import { startApp } from "./harness.js";
import { clickPastToast, dropFiles, elementPoint, lastShownToast, openTool, pickInDialog, pointerDrag, recordToasts, waitForScript } from "./web-fixtures.js";

const run = promisify(execFile);
const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-stream-bytes-"));
const source = path.join(files, "lengths.pdf");
const second = path.join(files, "lengths-again.pdf");
const updated = path.join(files, "updated.pdf");
const twice = path.join(files, "twice.pdf");
const pageCount = 3;

let app;
let sourceObjects;
let updatedObjects;
let twiceObjects;

before(async () => {
  writeFileSync(source, indirectLengthPdf([
    { data: flateContentsEndingIn(0x0d, "CR, length before"), filter: "FlateDecode", lengthAt: "before" },
    { data: flateContentsEndingIn(0x0d, "CR, length after"), filter: "FlateDecode", lengthAt: "after" },
    { data: Buffer.from("BT /F1 24 Tf 72 720 Td (LF, length after) Tj ET\n", "latin1"), lengthAt: "after", eol: "" },
  ]));
  copyFileSync(source, second);
  const first = flateContentsEndingIn(0x0d, "First revision");
  const again = flateContentsEndingIn(0x0d, "Written again by an update");
  writeFileSync(updated, revisedContentsPdf([
    [{ length: first.length }, { data: first, filter: "FlateDecode" }],
    [{ data: again, filter: "FlateDecode" }, { length: again.length }],
  ]));
  // One byte short, the first value checks out as well: the data end in CR.
  const data = flateContentsEndingIn(0x0d, "Length defined twice");
  writeFileSync(twice, revisedContentsPdf([[{ length: data.length - 1 }, { data, filter: "FlateDecode" }, { length: data.length }]]));
  for (const file of [source, updated, twice]) await run("qpdf", ["--check", file]);
  [sourceObjects, updatedObjects, twiceObjects] = await Promise.all([source, updated, twice].map(qpdfObjects));
  app = await startApp();
  await recordToasts(app);
});

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

const outputFolder = (name) => {
  const dir = path.join(files, name);
  mkdirSync(dir);
  return dir;
};

const click = (selector) => clickPastToast(app, selector);

async function savedAs(name) {
  const toast = await lastShownToast(app, { timeoutMs: 30000 });
  assert.equal(toast.text, `Saved: ${name}Show in folder`);
}

// Page `to` of `output` for each page `from` of the source, as [from, to], or
// [from, to, objects] for a page of another file, qpdfObjects of it.
async function assertStreamsKept(output, pairs) {
  const written = await qpdfObjects(output);
  for (const [from, to, objects = sourceObjects] of pairs) {
    const kept = contentStreams(written, to);
    for (const [i, data] of contentStreams(objects, from).entries()) {
      assert.ok(kept.includes(data), `content stream ${i + 1} of page ${from + 1} in page ${to + 1} of ${path.basename(output)}`);
    }
  }
  await run("qpdf", ["--check", output]);
}

const samePages = Array.from({ length: pageCount }, (_, i) => [i, i]);

test("Merge: every file's pages", async () => {
  await openTool(app, "merge");
  await dropFiles([source, second, updated, twice]);
  await waitForScript(app, `return document.querySelector(".bar")?.textContent.includes("4 files · ${2 * pageCount + 2} pages")`);
  const out = outputFolder("merge");
  await app.script("window.toastLog = []");
  await click('[data-action="merge"]');
  await saveInFolder(dialogTitles.save, out);
  await savedAs("merged.pdf");
  await assertStreamsKept(path.join(out, "merged.pdf"), [
    ...samePages,
    ...samePages.map(([i]) => [i, i + pageCount]),
    [0, 2 * pageCount, updatedObjects],
    [0, 2 * pageCount + 1, twiceObjects],
  ]);
});

test("Split: the pages from 1 to the last in one file, then every page into a file of its own", async () => {
  await openTool(app, "split");
  await pickInDialog(app, ".dropzone", source);
  await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "lengths.pdf"');
  const range = outputFolder("split-range");
  await app.script("window.toastLog = []");
  await click('[data-action="split"]');
  await saveInFolder(dialogTitles.save, range);
  await savedAs("lengths_pages.pdf");
  await assertStreamsKept(path.join(range, "lengths_pages.pdf"), samePages);

  const each = outputFolder("split-each");
  await app.driver.findElement(By.css('input[name="mode"][value="each"]')).click();
  await waitForScript(app, `return document.querySelector('.option.on input[value="each"]') !== null`);
  await app.script("window.toastLog = []");
  await click('[data-action="split"]');
  await chooseInDialog(dialogTitles.folder, each);
  assert.equal((await lastShownToast(app, { timeoutMs: 30000 })).text, `Saved ${pageCount} filesShow in folder`);
  const names = readdirSync(each).sort();
  assert.equal(names.length, pageCount);
  for (const [i, name] of names.entries()) await assertStreamsKept(path.join(each, name), [[i, 0]]);
});

test("Organize: the pages saved as opened", async () => {
  await openTool(app, "organize");
  await pickInDialog(app, ".dropzone", source);
  await waitForScript(app, `return document.querySelectorAll(".page-card").length === ${pageCount}`);
  const out = outputFolder("organize");
  await app.script("window.toastLog = []");
  await click('[data-action="save"]');
  await saveInFolder(dialogTitles.save, out);
  await savedAs("lengths_edited.pdf");
  await assertStreamsKept(path.join(out, "lengths_edited.pdf"), samePages);
});

test("Sign: a drawn signature on a page, the document saved", async () => {
  await openTool(app, "sign");
  await pickInDialog(app, '[data-action="pick"]', source);
  await waitForScript(app, `return document.querySelectorAll(".sign-page").length === ${pageCount}`);
  await click(".new-sig");
  await waitForScript(app, 'return document.querySelector("#sig-canvas") !== null');
  const at = (fx, fy) => elementPoint(app, "#sig-canvas", { fx, fy });
  await pointerDrag([await at(0.2, 0.5), await at(0.5, 0.4), await at(0.7, 0.6)]);
  await click('[data-action="save-sig"]');
  // Placed at once on the page in view.
  await waitForScript(app, 'return document.querySelectorAll(".placed").length === 1');
  const out = outputFolder("sign");
  await app.script("window.toastLog = []");
  await click('[data-action="save"]');
  await saveInFolder(dialogTitles.save, out);
  await savedAs("lengths_signed.pdf");
  await assertStreamsKept(path.join(out, "lengths_signed.pdf"), samePages);
});
