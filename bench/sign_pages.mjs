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

import { processesOf, startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool, waitForScript } from "../tests/e2e/web-fixtures.js";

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

function peakKiB(pid) {
  try {
    return Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "latin1"))[1]);
  } catch {
    return NaN;
  }
}

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "latin1").trim();
  } catch {
    return "";
  }
}

async function run() {
  execFileSync("qpdf", ["--empty", "--pages", source, `1-${pageCount}`, "--", input]);
  const doc = await PDFDocument.load(readFileSync(input));
  const firstWidth = doc.getPage(0).getWidth();
  const dpi = (width * 72) / firstWidth;

  // The peer: the first page alone, then all of them.
  mkdirSync(path.join(dir, "ppm"));
  const timed = (first, last) => {
    const start = process.hrtime.bigint();
    execFileSync("pdftoppm", ["-r", dpi.toFixed(3), "-f", String(first), "-l", String(last),
      "-jpeg", "-jpegopt", "quality=85", input, path.join(dir, "ppm", `p${first}-${last}`)]);
    return Number(process.hrtime.bigint() - start) / 1e6;
  };
  const peerPeak = () => {
    const stderr = execFileSync("sh", ["-c", `/usr/bin/time -f %M pdftoppm -r ${dpi.toFixed(3)} -f 1 -l ${pageCount} -jpeg -jpegopt quality=85 "${input}" "${path.join(dir, "ppm", "peak")}" 2>&1 >/dev/null`]).toString();
    return Number(/(\d+)\s*$/.exec(stderr.trim())?.[1] ?? NaN);
  };
  const peerFirst = timed(1, 1);
  const peerAll = timed(1, pageCount);
  const peerKiB = peerPeak();

  const app = await startApp();
  try {
    await openTool(app, "sign");
    await app.script(`
      window.signBench = { images: 0, longestStall: 0 };
      // How long the page's thread is held at a time while the images come in.
      let tick = performance.now();
      const ticker = setInterval(() => {
        const now = performance.now();
        if (window.signBench.drop && !window.signBench.last) {
          window.signBench.longestStall = Math.max(window.signBench.longestStall, now - tick - 20);
        }
        tick = now;
        if (window.signBench.last) clearInterval(ticker);
      }, 20);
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
    await dropFiles([input]);
    await waitForScript(app, "return window.signBench.last !== undefined", { timeoutMs: 600000, what: "the last page image" });
    const b = await app.script("return window.signBench");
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
    const web = processesOf(app.home).filter((pid) => processName(pid).startsWith("WebKitWebProces"));
    const webKiB = Math.max(...web.map(peakKiB));
    const uiPid = processesOf(app.home).find((pid) => processName(pid).startsWith("vellomar"));
    const uiKiB = uiPid ? peakKiB(uiPid) : NaN;

    const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
    const ms = (v) => `${v.toFixed(0)} ms`;
    const row = (name, ...cells) => console.log(name.padEnd(36) + cells.map((c) => String(c).padStart(14)).join(""));
    console.log(`Sign tool page images: ${pageCount} pages of R-intro.pdf, ${width} px wide (pdftoppm -r ${dpi.toFixed(1)}), JPEG 0.85`);
    row("", "first image", "last image", "peak memory");
    row("Vellomar Sign (from the drop)", ms(b.first - b.drop), ms(b.last - b.drop), mib(webKiB));
    row("pdftoppm -jpeg (process)", ms(peerFirst), ms(peerAll), mib(peerKiB));
    row("ratio", ((b.first - b.drop) / peerFirst).toFixed(2) + " x", ((b.last - b.drop) / peerAll).toFixed(2) + " x", (webKiB / peerKiB).toFixed(1) + " x");
    console.log(`file view shown after ${ms(b.opened - b.drop)}; longest hold of the page's thread while rendering ${ms(b.longestStall)}`);
    console.log(`UI process peak ${mib(uiKiB)}; one whole-view re-render with all ${pageCount} images in place: ${ms(rerender)}`);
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
