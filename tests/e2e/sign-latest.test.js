// Overlapping opens in Sign: a large file still loading when a small one is
// dropped. The small one, asked for last, keeps the view after the large
// load ends, with the signature placed on it meanwhile, and it is what is
// saved. Page images are drawn while a file is still being checked: one
// refused then shows none of them.

import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "./bounded-test.js";

import { dialogTitles, saveInFolder } from "./desktop.js";
import { sleep, startApp } from "./harness.js";
import {
  clickPastToast,
  dropFiles,
  elementPoint,
  encryptPdf,
  gateRead,
  imageDrawings,
  lastShownToast,
  openTool,
  pageLabels,
  pointerClick,
  pointerDrag,
  readGateEnv,
  readyDrop,
  recordToasts,
  releaseReadGates,
  resetMainWindow,
  waitForScript,
  writeLargePdf,
  writePdf,
} from "./web-fixtures.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-sign-latest-"));
// A few thousand pages and a large stream no page uses (a hole in the file):
// seconds to read, check, open and measure, even where the first page is
// shown as soon as the file is checked. Where its load must overlap the
// small one's, the read gate holds its read until the small file is shown.
const largePages = 4000;
const largeMegabytes = 400;
const large = path.join(files, "gated-large.pdf");
const small = path.join(files, "small.pdf");
const first = path.join(files, "first.pdf");
const locked = path.join(files, "locked.pdf");
const damaged = path.join(files, "damaged.pdf");

let app;

before(async () => {
  writeLargePdf(large, { pages: largePages, label: "L", megabytes: largeMegabytes });
  writePdf(small, { pages: 2, label: "S" });
  writePdf(first, { pages: 1, label: "F" });
  // Opens without a password, so PDF.js draws its pages; pdf-lib refuses it.
  const plain = path.join(files, "plain.pdf");
  writePdf(plain, { pages: 3, label: "P" });
  await encryptPdf(plain, locked, "");
  // Its last page object cut in half: PDF.js may still draw the first pages.
  const whole = readFileSync(plain, "latin1");
  writeFileSync(damaged, whole.slice(0, whole.lastIndexOf("/MediaBox")), "latin1");
  resetMainWindow();
  app = await startApp({ env: readGateEnv(path.join(files, "gate")) });
  await openTool(app, "sign");
  await recordToasts(app);
  // Every file name the view shows, in order, with the page time it appeared.
  await app.script(`window.namesShown = [];
    new MutationObserver(() => {
      const name = document.querySelector(".file-name")?.textContent ?? null;
      if (name !== null && window.namesShown.at(-1)?.name !== name) window.namesShown.push({ name, at: performance.now() });
    }).observe(document.querySelector("#main"), { childList: true, subtree: true, characterData: true });`);
});

after(async () => {
  releaseReadGates();
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

const click = (selector) => clickPastToast(app, selector);

const shows = (file, count) =>
  `return document.querySelectorAll(".sign-page").length === ${count} && document.querySelector(".file-name")?.textContent === ${JSON.stringify(path.basename(file))}`;

async function drawSignature() {
  await click(".new-sig");
  await waitForScript(app, 'return document.querySelector("#sig-canvas") !== null');
  const at = (fx, fy) => elementPoint(app, "#sig-canvas", { fx, fy });
  await pointerDrag([await at(0.2, 0.3), await at(0.8, 0.5)]);
  await pointerDrag([await at(0.3, 0.2), await at(0.3, 0.8)]);
  await click('[data-action="save-sig"]');
  await waitForScript(app, 'return document.querySelector(".modal-backdrop") === null');
}

test("a large file overtaken by a small one is dropped when its load ends; the small one is signed and saved", async () => {
  // How long the large file takes to open on its own, from the drop to its
  // pages, so the wait below outlasts its load however loaded the machine is.
  // Its read is not held.
  gateRead(app, large).release();
  let started = Date.now();
  await dropFiles([large]);
  await waitForScript(app, shows(large, largePages), { timeoutMs: 120000 });
  const largeLoadMs = Date.now() - started;

  await dropFiles([first]);
  await waitForScript(app, shows(first, 1));
  await app.script('window.namesShown = [{ name: "first.pdf" }]');
  // The small file is dropped while the large one's read is held, and the
  // read is let go once the small one is shown: the loads overlap however
  // fast the machine reads.
  const held = gateRead(app, large);
  try {
    const smallDrop = await readyDrop([small]);
    try {
      started = Date.now();
      await dropFiles([large]);
      await held.held;
      await smallDrop.drop();
      await app.script("window.smallDroppedAt = performance.now()");
    } finally {
      await smallDrop.stop();
    }
    await waitForScript(app, shows(small, 2), { timeoutMs: 60000 });
  } finally {
    held.release();
  }
  const signaturesBefore = await app.script('return document.querySelectorAll(".placed").length');
  assert.equal(signaturesBefore, 0);
  await drawSignature();
  // Drawn and saved, the signature is placed at once on the page in view.
  await waitForScript(app, 'return document.querySelectorAll(".placed").length === 1');
  const placedStyle = await app.script('return document.querySelector(".placed").getAttribute("style")');

  // Past the end of the large file's load, with room for a loaded machine.
  const waitMs = 2 * largeLoadMs + 5000 - (Date.now() - started);
  if (waitMs > 0) await sleep(waitMs);
  const names = await app.script("return window.namesShown.map((n) => n.name)");
  const largeShownFirst = await app.script(
    'return window.namesShown.some((n) => n.name === "gated-large.pdf" && n.at < window.smallDroppedAt)',
  );
  assert.equal(largeShownFirst, false, `the large file loaded before the small one was dropped (${largeLoadMs} ms on its own): the loads did not overlap`);
  assert.deepEqual(names, ["first.pdf", "small.pdf"], `the large one loaded in ${largeLoadMs} ms on its own; names shown: ${names}`);
  assert.equal(await app.script(shows(small, 2)), true);
  assert.equal(await app.script('return document.querySelector(".placed")?.getAttribute("style")'), placedStyle);
  // Every page image of the small file came in, 1500 pixels wide.
  await waitForScript(app, `return [...document.querySelectorAll("[data-page-img]")].every((img) => img.complete && img.naturalWidth === 1500)`, { timeoutMs: 60000 });

  await app.script("window.toastLog = []");
  await click('[data-action="save"]');
  await saveInFolder(dialogTitles.save, files);
  const toast = await lastShownToast(app, { timeoutMs: 30000 });
  assert.equal(toast.text, "Saved: small_signed.pdf" + "Show in folder");
  const out = path.join(files, "small_signed.pdf");
  assert.deepEqual(await pageLabels(out), ["S 1", "S 2"]);
  const drawn = [await imageDrawings(out, 0), await imageDrawings(out, 1)].map((d) => d.length);
  assert.equal(drawn[0] + drawn[1], 1, `one signature drawn, on the page it was placed on: ${drawn}`);
  const page = await app.script('return Number(document.querySelector(".placed").closest(".sign-page").dataset.page)');
  assert.equal(drawn[page], 1);
});

test("a refused file leaves the open one, its placement and its page images as they were; none of its images shows", async () => {
  // The file of the test before, signed, every page image in.
  await waitForScript(app, shows(small, 2));
  const before = await app.script(`return { placed: document.querySelector(".placed")?.getAttribute("style") ?? null,
    images: [...document.querySelectorAll("[data-page-img]")].map((img) => img.getAttribute("src")) }`);
  assert.ok(before.placed !== null && before.images.every((src) => src?.startsWith("blob:")), JSON.stringify(before));
  // Every page image set from now on.
  await app.script(`window.imagesSet = [];
    new MutationObserver((records) => { for (const r of records) if (r.target.matches?.("img[data-page-img]")) window.imagesSet.push(r.target.getAttribute("src")); })
      .observe(document.querySelector("#main"), { attributes: true, attributeFilter: ["src"], subtree: true });`);
  for (const [file, text] of [
    [locked, "This PDF is password-protected: locked.pdf"],
    [damaged, "Could not read file: damaged.pdf"],
  ]) {
    await app.script("window.toastLog = []");
    await dropFiles([file]);
    assert.equal((await lastShownToast(app, { timeoutMs: 30000 })).text, text);
    // Time for images that were on their way to arrive.
    await sleep(3000);
    assert.equal(await app.script(shows(small, 2)), true, path.basename(file));
    assert.deepEqual(await app.script(`return { placed: document.querySelector(".placed")?.getAttribute("style") ?? null,
      images: [...document.querySelectorAll("[data-page-img]")].map((img) => img.getAttribute("src")) }`), before);
    assert.deepEqual(await app.script("return window.imagesSet"), [], path.basename(file));
  }
});
