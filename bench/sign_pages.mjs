// Opening a PDF in the Sign tool: time from the drop to the first and to the
// last page image (1500 px wide, JPEG 0.85, one page at a time), the web
// process's peak memory, and a whole-view re-render once every image is in;
// against pdftoppm writing the same pages as JPEG at the same width. Run on
// its own it measures two ordinary files of the corpus: the first 100 pages
// of R-intro and Prawn's 111-page manual, whose pages take longer to measure.
// Other benchmarks measure their own file with `signBench`. Prints a table; a
// missing corpus or a failed run is reported, never fatal.
//
//   node bench/sign_pages.mjs     (needs a display; see sign-pages.sh)

import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { promisify } from "node:util";

import { startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool } from "../tests/e2e/web-fixtures.js";
import { installTimeline, readTimeline, sampleMemory } from "./lib/open-timeline.mjs";
import { fmt, frameSampler, gapCells, measureCommand, printTable, statusKiB, uiProcess, waitInPage, webPeakKiB } from "./window-metrics.mjs";

const run = promisify(execFile);
export const signWidth = 1500;
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const corpus = path.join(repoRoot, "../shared/corpus");

// The page count and the first page's width as shown (its rotation applied), in points.
async function firstPageWidth(file) {
  const { stdout } = await run("pdfinfo", ["-f", "1", "-l", "1", file]);
  const pages = Number(/^Pages:\s+(\d+)/m.exec(stdout)[1]);
  const [, w, h] = /^Page\s+1 size:\s+([\d.]+) x ([\d.]+)/m.exec(stdout);
  const rotation = Number(/^Page\s+1 rot:\s+(\d+)/m.exec(stdout)?.[1] ?? 0);
  return { pages, width: Number(rotation % 180 === 90 ? h : w) };
}

// pdftoppm writing pages first..last at `dpi` into a folder of its own, removed after.
async function pdftoppmRun(input, dpi, first, last) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-sign-"));
  try {
    return await measureCommand("pdftoppm", ["-r", dpi.toFixed(3), "-f", String(first), "-l", String(last),
      "-jpeg", "-jpegopt", "quality=85", input, path.join(dir, "p")]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The Sign tool's page images of `input` in the window and pdftoppm's at the
// same width: { pages, dpi, first, last, opened, gaps, rerender, webKiB, uiKiB, peerFirst, peerAll }
// (window times in ms from the drop); with `timeline`, the opening's timeline
// too (lib/open-timeline.mjs).
export async function signBench(input, { timeline = false } = {}) {
  const { pages: pageCount, width: firstWidth } = await firstPageWidth(input);
  const dpi = (signWidth * 72) / firstWidth;

  // The peer: the first page alone, then all of them.
  const peerFirst = await pdftoppmRun(input, dpi, 1, 1);
  const peerAll = await pdftoppmRun(input, dpi, 1, pageCount);

  const app = await startApp();
  try {
    if (timeline) await installTimeline(app);
    await openTool(app, "sign");
    await app.script(`
      window.signBench = { images: 0 };
      const overlay = document.querySelector("#drop-overlay");
      new MutationObserver(() => {
        if (overlay.classList.contains("hidden") && window.signBench.entered && !window.signBench.drop) {
          window.signBench.drop = performance.now();
        }
        if (!overlay.classList.contains("hidden")) window.signBench.entered = true;
      }).observe(overlay, { attributes: true });
      // Images counted as the column holds them: one that came before its
      // page was measured enters with the page's markup, not as a change of
      // its source.
      new MutationObserver(() => {
        const b = window.signBench;
        if (!b.opened && document.querySelector(".sign-pages")) b.opened = performance.now();
        const images = document.querySelectorAll("img[data-page-img][src]").length;
        if (images > b.images) {
          b.first ??= performance.now();
          b.images = images;
          if (images === ${pageCount}) b.last = performance.now();
        }
      }).observe(document.querySelector("#main"), { attributes: true, childList: true, subtree: true, attributeFilter: ["src"] });`);
    const frames = await frameSampler(app);
    const memory = timeline ? sampleMemory(app) : null;
    await dropFiles([input]);
    await waitInPage(app, "return window.signBench.last !== undefined", { timeoutMs: 900000, what: "the last page image" });
    const b = await waitInPage(app, "return window.signBench", { what: "the timings" });
    const gaps = await frames.stop({ from: b.drop, to: b.last });
    const marks = { "the page column shown": b.opened, "first page image shown": b.first, "last page image shown": b.last };
    const opening = memory ? await readTimeline(app, memory.stop(), b.drop, marks) : null;
    // One whole-view re-render with every image in the markup (a language switch).
    const rerender = await app.script(`
      const select = document.querySelector("#lang");
      const before = select.value;
      const t = performance.now();
      select.value = before === "en" ? "pl" : "en";
      select.dispatchEvent(new Event("change"));
      const ms = performance.now() - t;
      select.value = before;
      select.dispatchEvent(new Event("change"));
      return ms;`);
    const webKiB = webPeakKiB(app);
    const ui = uiProcess(app);
    const uiKiB = ui ? statusKiB(ui, "VmHWM") : NaN;

    return {
      pages: pageCount,
      dpi,
      first: b.first - b.drop,
      last: b.last - b.drop,
      opened: b.opened - b.drop,
      gaps,
      rerender,
      webKiB,
      uiKiB,
      peerFirst,
      peerAll,
      timeline: opening,
    };
  } finally {
    await app.quit();
  }
}

// The ordinary files: R-intro cut to 100 pages, and Prawn's manual whole.
async function ordinaryFiles(dir) {
  const rIntro = path.join(corpus, "deb-r-doc-pdf__R-intro.pdf");
  const manual = path.join(corpus, "deb-ruby-prawn-doc__manual.pdf");
  const files = [];
  if (existsSync(rIntro)) {
    const cut = path.join(dir, "R-intro-100.pdf");
    await run("qpdf", ["--empty", "--pages", rIntro, "1-100", "--", cut]);
    files.push(cut);
  }
  if (existsSync(manual)) files.push(manual);
  return files;
}

async function main() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-sign-"));
  try {
    const files = await ordinaryFiles(dir);
    if (files.length === 0) {
      console.log("sign pages: corpus not found (../shared/corpus), skipped");
      return;
    }
    const rows = [["", "Vellomar Sign (from the drop)", "pdftoppm -jpeg", "ratio", "longest frame gap", "median"]];
    const notes = [];
    for (const file of files) {
      const name = path.basename(file);
      try {
        const r = await signBench(file);
        rows.push(
          [`${name}: first page image`, fmt.ms(r.first), fmt.ms(r.peerFirst.ms), fmt.ratio(r.first, r.peerFirst.ms), "", ""],
          [`${name}: every page image (${r.pages})`, fmt.ms(r.last), fmt.ms(r.peerAll.ms), fmt.ratio(r.last, r.peerAll.ms), ...gapCells(r.gaps)],
          [`${name}: peak memory (web process)`, fmt.mb(r.webKiB), fmt.mb(r.peerAll.peakKiB), fmt.ratio(r.webKiB, r.peerAll.peakKiB), "", ""],
        );
        notes.push(`${name}: page column shown after ${fmt.ms(r.opened)}; pdftoppm -r ${r.dpi.toFixed(1)}; UI process peak ${fmt.mb(r.uiKiB)}; ` +
          `one whole-view re-render with all ${r.pages} images in place: ${fmt.ms(r.rerender)}`);
      } catch (error) {
        notes.push(`${name}: benchmark failed: ${error.message}`);
      }
    }
    printTable(`Sign tool page images, ${signWidth} px wide, JPEG 0.85`, rows);
    for (const note of notes) console.log(note);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  await main().catch((error) => console.log(`sign pages: benchmark failed: ${error.message}`));
}
