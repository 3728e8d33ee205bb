// Images to PDF with 20 camera-sized JPEGs (4000 × 3000, 12 megapixels): in
// the real window, the web process's peak memory while it takes them in and
// while it saves them, how soon the window paints steadily once the rows
// appear (the previews are made meanwhile), and the time from the start of
// the work (the button turning to "Working…") to the Saved toast, against
// img2pdf on the same files with the same page setup (A4, orientation by the
// image, 20 pt margins). Both pass JPEG data through unchanged, so the
// outputs' sizes should be close. Prints a table; never fails.
//
//   node bench/images_pdf.mjs     (needs a display; see images-pdf.sh)

import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { By } from "selenium-webdriver";

import { dialogTitles, saveInFolder } from "../tests/e2e/desktop.js";
import { sleep, startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool } from "../tests/e2e/web-fixtures.js";
import { plasmaPhotos, withComment } from "./lib/photos.mjs";
import { bestOfCommand, fmt, frameSampler, printTable, resetWebPeak, waitInPage, webPeakKiB } from "./window-metrics.mjs";

const count = 20;
const distinct = 5;
const rounds = 2;
// The window paints steadily from this long after the rows appear: no gap
// between frames longer than `steadyGapMs`, and the median at most `smoothMs`.
const settleMs = 1000;
const steadyGapMs = 250;
const smoothMs = 50;
const peakTargetKiB = 1024 * 1024;

// The photos are slow to make, so they are kept in the build folder.
async function cameraJpegs() {
  const dir = path.join(process.env.VELLOMAR_BUILD_DIR, "bench-data", "images");
  const bases = await plasmaPhotos(dir, Array(distinct).fill(92), (i) => `base-${i}.jpg`);
  // Each file its own bytes: a base photo with a numbered comment.
  return Array.from({ length: count }, (_, i) => {
    const file = path.join(dir, `photo-${String(i + 1).padStart(2, "0")}.jpg`);
    if (!existsSync(file)) writeFileSync(file, withComment(readFileSync(bases[i % distinct]), `photo ${i + 1}`));
    return file;
  });
}

// Page times (performance.now) of the moments the bench needs: the rows
// appearing, every preview shown, the busy state starting, the toast.
const installMarks = `
  const count = arguments[0];
  const marks = { rowsAt: null, previewsAt: null, startAt: null, endAt: null, error: null };
  window.benchMarks = marks;
  const main = document.querySelector("#main");
  const toast = document.querySelector("#toast");
  const shown = (img) => img.complete && img.naturalWidth > 0;
  const look = () => {
    const rows = main.querySelectorAll(".file").length === count;
    if (marks.rowsAt === null && rows) marks.rowsAt = performance.now();
    if (marks.previewsAt === null && rows && [...main.querySelectorAll(".file-thumb")].every(shown)) marks.previewsAt = performance.now();
  };
  new MutationObserver(look).observe(main, { childList: true, subtree: true, attributes: true, attributeFilter: ["src"] });
  main.addEventListener("load", look, true);
  new MutationObserver(() => {
    if (marks.startAt === null && main.querySelector('[data-action="create"]')?.textContent === "Working…") marks.startAt = performance.now();
  }).observe(main, { childList: true, subtree: true, characterData: true });
  new MutationObserver(() => {
    if (marks.startAt === null) return;
    if (marks.endAt === null && toast.className === "toast ok") marks.endAt = performance.now();
    if (toast.className === "toast error") marks.error = toast.textContent;
  }).observe(toast, { attributes: true, childList: true, subtree: true });`;

const resetSaveMarks = `Object.assign(window.benchMarks, { startAt: null, endAt: null, error: null });
  document.querySelector("#toast").classList.add("hidden");`;

async function intake(app, photos) {
  await app.script(installMarks, photos.length);
  const frames = await frameSampler(app, "intake");
  const dropAt = await app.script("return performance.now()");
  await dropFiles(photos);
  const marks = await waitInPage(app, "return window.benchMarks.previewsAt !== null && window.benchMarks", {
    timeoutMs: 300000,
    what: "every preview shown",
  });
  await sleep(settleMs);
  const all = await frames.stop({ from: marks.rowsAt, to: marks.previewsAt + settleMs });
  const settled = await frames.stop({ from: marks.rowsAt + settleMs, to: marks.previewsAt + settleMs });
  return { dropToRowsMs: marks.rowsAt - dropAt, previewsMs: marks.previewsAt - marks.rowsAt, all, settled, marks };
}

async function saveRound(app, work) {
  const folder = mkdtempSync(path.join(work, "app-"));
  await app.script(resetSaveMarks);
  const frames = await frameSampler(app, "save");
  await app.driver.findElement(By.css('[data-action="create"]')).click();
  await saveInFolder(dialogTitles.save, folder);
  const marks = await waitInPage(app, "const m = window.benchMarks; return (m.endAt !== null || m.error) && m", {
    timeoutMs: 600000,
    what: "the Saved toast",
  });
  if (marks.error) throw new Error(marks.error);
  await waitInPage(app, 'return document.querySelector("[data-action=create]")?.textContent === "Create PDF"');
  const gaps = await frames.stop({ from: marks.startAt, to: marks.endAt });
  return { ms: marks.endAt - marks.startAt, gaps, bytes: statSync(path.join(folder, "images.pdf")).size };
}

async function main() {
  const work = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-images-"));
  let app;
  try {
    const photos = await cameraJpegs();
    const inputBytes = photos.reduce((sum, file) => sum + statSync(file).size, 0);
    const peerOut = path.join(work, "img2pdf.pdf");
    const img2pdfArgs = ["--pagesize", "A4", "--auto-orient", "--border", "20pt", "--fit", "into", "-o", peerOut, ...photos];
    const peer = await bestOfCommand(rounds, "img2pdf", img2pdfArgs);
    const peerBytes = statSync(peerOut).size;

    app = await startApp();
    await openTool(app, "images");
    const peakReset = resetWebPeak(app);
    const taken = await intake(app, photos);
    const intakePeakKiB = webPeakKiB(app);
    const saves = [];
    for (let i = 0; i < rounds; i += 1) {
      try {
        saves.push(await saveRound(app, work));
      } catch (error) {
        throw new Error(`round ${i + 1} of the app: ${error.name} ${error.message}`);
      }
    }
    const peakKiB = webPeakKiB(app);
    const best = saves.reduce((a, b) => (b.ms < a.ms ? b : a));
    const steady = taken.settled.longest <= steadyGapMs && taken.settled.median <= smoothMs;

    console.log(
      `Images to PDF: ${count} JPEGs of 4000 × 3000 px, ${(inputBytes / 1e6).toFixed(1)} MB in all; A4, automatic orientation, small margin`,
    );
    console.log(
      `(the app's save time runs from "Working…" to the Saved toast, best of ${rounds}, the save dialog left out; ` +
        `peaks are the web process's VmHWM${peakReset ? ", reset just before the drop" : " since its start"})`,
    );
    printTable("", [
      ["", "Vellomar", "img2pdf", "ratio", "target"],
      ["save time", fmt.ms(best.ms), fmt.ms(peer.ms), fmt.ratio(best.ms, peer.ms), ""],
      ["peak memory, taking in and saving", fmt.mb(peakKiB), fmt.mb(peer.peakKiB), fmt.ratio(peakKiB, peer.peakKiB), `< ${fmt.mb(peakTargetKiB)}: ${peakKiB < peakTargetKiB ? "met" : "NOT MET"}`],
      ["peak memory, taking in", fmt.mb(intakePeakKiB), "", "", ""],
      ["output size", `${(best.bytes / 1e6).toFixed(1)} MB`, `${(peerBytes / 1e6).toFixed(1)} MB`, fmt.ratio(best.bytes, peerBytes), ""],
    ]);
    console.log("");
    printTable("The window, in page time", [
      ["", "longest frame gap", "median", "frames", "target"],
      ["rows shown to previews done + 1 s", fmt.ms(taken.all.longest), fmt.ms(taken.all.median), String(taken.all.frames), ""],
      [
        `from ${settleMs} ms after the rows appear`,
        fmt.ms(taken.settled.longest),
        fmt.ms(taken.settled.median),
        String(taken.settled.frames),
        `≤ ${steadyGapMs} ms / ≤ ${smoothMs} ms: ${steady ? "met" : "NOT MET"}`,
      ],
      ["while saving (best round)", fmt.ms(best.gaps.longest), fmt.ms(best.gaps.median), String(best.gaps.frames), ""],
    ]);
    console.log("");
    console.log(
      `drop to ${count} rows (every file read whole): ${fmt.ms(taken.dropToRowsMs)}; ` +
        `rows to every preview shown: ${fmt.ms(taken.previewsMs)}`,
    );
  } catch (error) {
    console.log(`images-pdf benchmark could not run: ${error.stack ?? error}`);
  } finally {
    await app?.quit();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
