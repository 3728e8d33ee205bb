// Images to PDF with 50 camera-sized JPEGs (4000 × 3000): the time from the
// start of the work (the button turning to "Working…") to the Saved toast in
// the real window, against img2pdf on the same files with the same page
// setup (A4, orientation by the image, 20 pt margins), and the two outputs'
// sizes. Both pass JPEG data through unchanged, so the sizes should be
// close. Prints a table; never fails.
//
//   node bench/images_pdf.mjs     (needs a display; see images-pdf.sh)

import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { By } from "selenium-webdriver";

import { dialogTitles, saveInFolder } from "../tests/e2e/desktop.js";
import { startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool, waitForScript } from "../tests/e2e/web-fixtures.js";

const run = promisify(execFile);
const count = 50;
const distinct = 5;
const rounds = 2;

// The photos are slow to make, so they are kept in the build folder.
async function cameraJpegs() {
  const dir = path.join(process.env.VELLOMAR_BUILD_DIR, "bench-data", "images");
  mkdirSync(dir, { recursive: true });
  const bases = Array.from({ length: distinct }, (_, i) => path.join(dir, `base-${i}.jpg`));
  await Promise.all(
    bases
      .filter((base) => !existsSync(base))
      .map((base, i) =>
        run("convert", ["-seed", String(i + 1), "-size", "4000x3000", "plasma:fractal", "-blur", "0x1", "-quality", "92", `jpg:${base}.part`]).then(
          () => run("mv", [`${base}.part`, base]),
        ),
      ),
  );
  // Each file its own bytes: a base photo with a numbered comment segment after its start marker.
  return Array.from({ length: count }, (_, i) => {
    const file = path.join(dir, `photo-${String(i + 1).padStart(2, "0")}.jpg`);
    if (!existsSync(file)) {
      const base = readFileSync(bases[i % distinct]);
      const text = Buffer.from(`photo ${i + 1}`, "latin1");
      const comment = Buffer.concat([Buffer.from([0xff, 0xfe, 0, text.length + 2]), text]);
      writeFileSync(file, Buffer.concat([base.subarray(0, 2), comment, base.subarray(2)]));
    }
    return file;
  });
}

async function timed(fn) {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// While the page builds and saves, its thread can be held long enough for a
// driver call to fail; such a failure is only a reason to ask again.
async function pollThroughBusy(app, source, timeoutMs = 600000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await app.script(source).catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${source}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

async function appRound(app, work) {
  const folder = mkdtempSync(path.join(work, "app-"));
  await app.script(`
    window.benchTimes = {};
    const main = document.querySelector("#main");
    const toast = document.querySelector("#toast");
    new MutationObserver(() => {
      if (!window.benchTimes.start && main.querySelector('[data-action="create"]')?.textContent === "Working…")
        window.benchTimes.start = performance.now();
    }).observe(main, { childList: true, subtree: true, characterData: true });
    new MutationObserver(() => {
      if (!window.benchTimes.end && toast.className === "toast ok") window.benchTimes.end = performance.now();
      if (toast.className === "toast error") window.benchTimes.error = toast.textContent;
    }).observe(toast, { attributes: true, childList: true, subtree: true });
    document.querySelector("#toast").classList.add("hidden");`);
  await app.driver.findElement(By.css('[data-action="create"]')).click();
  await saveInFolder(dialogTitles.save, folder);
  const times = await pollThroughBusy(app, "return (window.benchTimes.end || window.benchTimes.error) && window.benchTimes");
  if (times.error) throw new Error(times.error);
  await pollThroughBusy(app, 'return document.querySelector("[data-action=create]")?.textContent === "Create PDF"');
  return { ms: times.end - times.start, bytes: statSync(path.join(folder, "images.pdf")).size };
}

const cell = (value, width) => String(value).padStart(width);
const mb = (bytes) => (bytes / 1e6).toFixed(1);

async function main() {
  const work = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-images-"));
  let app;
  try {
    const photos = await cameraJpegs();
    const inputBytes = photos.reduce((sum, file) => sum + statSync(file).size, 0);

    const peer = [];
    const peerOut = path.join(work, "img2pdf.pdf");
    for (let i = 0; i < rounds; i += 1) {
      peer.push(
        await timed(() =>
          run("img2pdf", ["--pagesize", "A4", "--auto-orient", "--border", "20pt", "--fit", "into", "-o", peerOut, ...photos], {
            maxBuffer: 1 << 24,
          }),
        ),
      );
    }
    const peerBytes = statSync(peerOut).size;

    app = await startApp();
    await openTool(app, "images");
    const intakeMs = await timed(async () => {
      await dropFiles(photos);
      await waitForScript(app, `return document.querySelectorAll(".file").length === ${count}`, { timeoutMs: 300000 });
    });
    const ours = [];
    for (let i = 0; i < rounds; i += 1) {
      try {
        ours.push(await appRound(app, work));
      } catch (error) {
        throw new Error(`round ${i + 1} of the app: ${error.name} ${error.message}`);
      }
    }

    const best = (list) => Math.min(...list);
    const appMs = best(ours.map((r) => r.ms));
    const peerMs = best(peer);
    console.log(`Images to PDF: ${count} JPEGs of 4000 × 3000 px, ${mb(inputBytes)} MB in all; A4, automatic orientation, small margin`);
    console.log(`(best of ${rounds}; the app's time runs from "Working…" to the Saved toast, the save dialog left out)`);
    console.log("");
    console.log(`${"".padEnd(28)}${cell("time ms", 10)}${cell("output MB", 11)}`);
    console.log(`${"Vellomar".padEnd(28)}${cell(appMs.toFixed(0), 10)}${cell(mb(ours[0].bytes), 11)}`);
    console.log(`${"img2pdf 0.4".padEnd(28)}${cell(peerMs.toFixed(0), 10)}${cell(mb(peerBytes), 11)}`);
    console.log(`${"ratio (Vellomar / img2pdf)".padEnd(28)}${cell((appMs / peerMs).toFixed(2), 10)}${cell((ours[0].bytes / peerBytes).toFixed(3), 11)}`);
    console.log("");
    console.log(`intake (drop to ${count} rows, every file read whole): ${intakeMs.toFixed(0)} ms`);
  } catch (error) {
    console.log(`images-pdf benchmark could not run: ${error.stack ?? error}`);
  } finally {
    await app?.quit();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
