// Organize's thumbnails of one long corpus document: the time from the drop
// to the last thumbnail in the real window, against pdftoppm writing JPEGs of
// the same pixel height (340, twice the 170 px display height) one page after
// another, and the peak memory of the web process against pdftoppm's. Prints
// a table; never fails.
//
//   node bench/organize_thumbnails.mjs [PDF]     (needs a display; see organize-thumbnails.sh)

import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool } from "../tests/e2e/web-fixtures.js";
import { fmt, frameSampler, gapCells, measureCommand, printTable, waitInPage, webPeakKiB } from "./window-metrics.mjs";

const input = path.resolve(process.argv[2] ?? "../shared/corpus/deb-asymptote-doc__asymptote.pdf");
const thumbHeight = 340;

async function pdftoppmRun(dir) {
  const args = ["-jpeg", "-jpegopt", "quality=80", "-scale-to-x", "-1", "-scale-to-y", String(thumbHeight), input, path.join(dir, "page")];
  const { ms, peakKiB } = await measureCommand("pdftoppm", args);
  return { ms, peakKiB, pages: readdirSync(dir).length };
}

async function appRun() {
  const app = await startApp();
  try {
    await openTool(app, "organize");
    await app.script(`
      window.bench = { dropAt: null, cardsAt: null, firstAt: null, lastAt: null, filled: 0 };
      window.__VELLOMAR__.listen("drag-drop", () => { window.bench.dropAt ??= performance.now(); });
      new MutationObserver(() => {
        const bench = window.bench;
        if (bench.firstAt === null && document.querySelector(".page-card img[src]")) bench.firstAt = performance.now();
        if (bench.cardsAt === null && document.querySelector(".page-card")) bench.cardsAt = performance.now();
        const filled = document.querySelectorAll(".page-card img[src]").length;
        if (filled > bench.filled) { bench.filled = filled; bench.lastAt = performance.now(); }
      }).observe(document.querySelector("#main"), { attributes: true, childList: true, subtree: true });`);
    const baselineKiB = webPeakKiB(app);
    const frames = await frameSampler(app);
    await dropFiles([input]);
    await waitInPage(app, "return document.querySelectorAll('.page-card').length > 0", { timeoutMs: 120000, what: "the cards" });
    const pages = await app.script("return document.querySelectorAll('.page-card').length");
    await waitInPage(app, `return window.bench.filled === ${pages}`, { timeoutMs: 900000, what: "every thumbnail" });
    const bench = await waitInPage(app, `const b = window.bench; return { dropAt: b.dropAt, cardsAt: b.cardsAt, firstAt: b.firstAt, lastAt: b.lastAt,
      bytes: [...document.querySelectorAll(".page-card img")].reduce((sum, img) => sum + img.src.length, 0) }`, { what: "the timings" });
    const gaps = await frames.stop({ from: bench.dropAt, to: bench.lastAt });
    return {
      pages,
      ms: bench.lastAt - bench.dropAt,
      firstMs: bench.firstAt - bench.dropAt,
      cardsMs: bench.cardsAt - bench.dropAt,
      peakKiB: webPeakKiB(app),
      baselineKiB,
      gaps,
      urlBytes: bench.bytes,
    };
  } finally {
    await app.quit();
  }
}

async function main() {
  if (!existsSync(input)) {
    console.log(`organize thumbnails: ${path.relative(process.cwd(), input)} not found (no corpus), skipped`);
    return;
  }
  const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-thumbs-"));
  let peer;
  try {
    peer = await pdftoppmRun(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const ours = await appRun();
  printTable(`Organize thumbnails: ${path.basename(input)}, ${ours.pages} pages, ${thumbHeight} px high, JPEG quality 80`, [
    ["", "Organize (window)", "pdftoppm", "ratio", "longest frame gap", "median"],
    ["drop to last thumbnail", fmt.s(ours.ms), fmt.s(peer.ms), fmt.ratio(ours.ms, peer.ms), ...gapCells(ours.gaps)],
    ["drop to first thumbnail", fmt.s(ours.firstMs), "", "", "", ""],
    ["drop to the cards", fmt.s(ours.cardsMs), "", "", "", ""],
    ["peak memory (web process)", fmt.mb(ours.peakKiB), fmt.mb(peer.peakKiB), fmt.ratio(ours.peakKiB, peer.peakKiB), "", ""],
    ["web process peak before the drop", fmt.mb(ours.baselineKiB), "", "", "", ""],
    ["thumbnail URLs in the markup", `${(ours.urlBytes / 1048576).toFixed(1)} MB`, "", "", "", ""],
    ["pages", ours.pages, peer.pages, "", "", ""],
  ]);
}

main().catch((error) => console.log(`organize thumbnails: failed: ${error.stack}`));
