// Opening a 100-page PDF in the Sign tool: time from the drop to the first and
// to the last page image (1500 px wide, JPEG 0.85, one page at a time), the
// web process's peak memory, and a whole-view re-render once every image is
// in; against pdftoppm writing the same pages as JPEG at the same width.
// Prints a table; a missing corpus or a failed run is reported, never fatal.
//
//   node bench/sign_pages.mjs     (needs a display; see sign-pages.sh)

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { PDFDocument } from "pdf-lib";

import { startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool } from "../tests/e2e/web-fixtures.js";
import { fmt, frameSampler, gapCells, measureCommand, printTable, statusKiB, uiProcess, waitInPage, webPeakKiB } from "./window-metrics.mjs";

const pageCount = 100;
const width = 1500;
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const source = path.join(repoRoot, "../shared/corpus/deb-r-doc-pdf__R-intro.pdf");

if (!existsSync(source)) {
  console.log("sign pages: corpus not found (../shared/corpus), skipped");
  process.exit(0);
}

const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-sign-"));
const input = path.join(dir, "R-intro-100.pdf");

async function run() {
  execFileSync("qpdf", ["--empty", "--pages", source, `1-${pageCount}`, "--", input]);
  const doc = await PDFDocument.load(readFileSync(input));
  const firstWidth = doc.getPage(0).getWidth();
  const dpi = (width * 72) / firstWidth;

  // The peer: the first page alone, then all of them.
  mkdirSync(path.join(dir, "ppm"));
  const pdftoppm = (first, last) =>
    measureCommand("pdftoppm", ["-r", dpi.toFixed(3), "-f", String(first), "-l", String(last),
      "-jpeg", "-jpegopt", "quality=85", input, path.join(dir, "ppm", `p${first}-${last}`)]);
  const peerFirst = await pdftoppm(1, 1);
  const peerAll = await pdftoppm(1, pageCount);

  const app = await startApp();
  try {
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
      new MutationObserver((records) => {
        const b = window.signBench;
        if (!b.opened && document.querySelector(".sign-pages")) b.opened = performance.now();
        for (const r of records) {
          if (r.type === "attributes" && r.attributeName === "src" && r.target.matches("img[data-page-img]")) {
            b.first ??= performance.now();
            b.images += 1;
            if (b.images === ${pageCount}) b.last = performance.now();
          }
        }
      }).observe(document.querySelector("#main"), { attributes: true, childList: true, subtree: true, attributeFilter: ["src"] });`);
    const frames = await frameSampler(app);
    await dropFiles([input]);
    await waitInPage(app, "return window.signBench.last !== undefined", { timeoutMs: 600000, what: "the last page image" });
    const b = await waitInPage(app, "return window.signBench", { what: "the timings" });
    const gaps = await frames.stop({ from: b.drop, to: b.last });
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

    printTable(`Sign tool page images: ${pageCount} pages of R-intro.pdf, ${width} px wide (pdftoppm -r ${dpi.toFixed(1)}), JPEG 0.85`, [
      ["", "Vellomar Sign (from the drop)", "pdftoppm -jpeg", "ratio", "longest frame gap", "median"],
      ["first page image", fmt.ms(b.first - b.drop), fmt.ms(peerFirst.ms), fmt.ratio(b.first - b.drop, peerFirst.ms), "", ""],
      ["every page image", fmt.ms(b.last - b.drop), fmt.ms(peerAll.ms), fmt.ratio(b.last - b.drop, peerAll.ms), ...gapCells(gaps)],
      ["peak memory (web process)", fmt.mb(webKiB), fmt.mb(peerAll.peakKiB), fmt.ratio(webKiB, peerAll.peakKiB), "", ""],
    ]);
    console.log(`file view shown after ${fmt.ms(b.opened - b.drop)}; UI process peak ${fmt.mb(uiKiB)}`);
    console.log(`one whole-view re-render with all ${pageCount} images in place: ${fmt.ms(rerender)}`);
  } finally {
    await app.quit();
  }
}

try {
  await run();
} catch (error) {
  console.log(`sign pages: benchmark failed: ${error.message}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
