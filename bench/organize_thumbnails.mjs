// Organize's thumbnails of one long corpus document: the time from the drop
// to the last thumbnail in the real window, against pdftoppm writing JPEGs of
// the same pixel height (340, twice the 170 px display height) one page after
// another, and the peak memory of the web process against pdftoppm's. Prints
// a table; never fails.
//
//   node bench/organize_thumbnails.mjs [PDF]     (needs a display; see organize-thumbnails.sh)

import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { processesOf, startApp } from "../tests/e2e/harness.js";
import { sleep } from "../tests/e2e/harness.js";
import { dropFiles, openTool } from "../tests/e2e/web-fixtures.js";

const run = promisify(execFile);
const input = path.resolve(process.argv[2] ?? "../shared/corpus/deb-asymptote-doc__asymptote.pdf");
const thumbHeight = 340;

// Polls a page script until it answers truthy; a driver hiccup while the page
// is busy rendering is retried, not taken as the answer.
async function waitInPage(app, source, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await app.script(source).catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
}

// The largest peak resident size among the app's web processes, in kB.
function webProcessPeak(home) {
  let peak = 0;
  for (const pid of processesOf(home)) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "latin1").startsWith("WebKitWebProces")) continue;
      const kb = Number(/^VmHWM:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "latin1"))?.[1] ?? 0);
      peak = Math.max(peak, kb);
    } catch {
      // gone
    }
  }
  return peak;
}

async function pdftoppmRun(dir) {
  const { stderr } = await run("/usr/bin/time", [
    "-f", "%e %M", "pdftoppm", "-jpeg", "-jpegopt", "quality=80", "-scale-to-x", "-1", "-scale-to-y", String(thumbHeight),
    input, path.join(dir, "page"),
  ], { maxBuffer: 1 << 24 });
  const [seconds, kb] = stderr.trim().split("\n").at(-1).split(" ").map(Number);
  return { seconds, kb, pages: readdirSync(dir).length };
}

async function appRun() {
  const app = await startApp();
  try {
    await openTool(app, "organize");
    await app.script(`
      window.bench = { dropAt: null, cardsAt: null, lastAt: null, filled: 0 };
      window.__VELLOMAR__.listen("drag-drop", () => { window.bench.dropAt ??= performance.now(); });
      new MutationObserver(() => {
        const bench = window.bench;
        if (bench.cardsAt === null && document.querySelector(".page-card")) bench.cardsAt = performance.now();
        const filled = document.querySelectorAll(".page-card img[src]").length;
        if (filled > bench.filled) { bench.filled = filled; bench.lastAt = performance.now(); }
      }).observe(document.querySelector("#main"), { attributes: true, childList: true, subtree: true });`);
    const baseline = webProcessPeak(app.home);
    await dropFiles([input]);
    await waitInPage(app, "return document.querySelectorAll('.page-card').length > 0", 120000, "the cards");
    const pages = await app.script("return document.querySelectorAll('.page-card').length");
    await waitInPage(app, `return window.bench.filled === ${pages}`, 900000, "every thumbnail");
    const bench = await waitInPage(app, `const b = window.bench; return { dropAt: b.dropAt, cardsAt: b.cardsAt, lastAt: b.lastAt,
      bytes: [...document.querySelectorAll(".page-card img")].reduce((sum, img) => sum + img.src.length, 0) }`, 60000, "the timings");
    return {
      pages,
      seconds: (bench.lastAt - bench.dropAt) / 1000,
      cardsSeconds: (bench.cardsAt - bench.dropAt) / 1000,
      kb: webProcessPeak(app.home),
      baselineKb: baseline,
      urlBytes: bench.bytes,
    };
  } finally {
    await app.quit();
  }
}

const mb = (kb) => (kb / 1024).toFixed(0);
const cell = (text, width) => String(text).padEnd(width);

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
  console.log(`Organize thumbnails: ${path.basename(input)}, ${ours.pages} pages, ${thumbHeight} px high, JPEG quality 80`);
  const rows = [
    ["", "Organize (window)", "pdftoppm", "ratio"],
    ["drop to last thumbnail, s", ours.seconds.toFixed(2), peer.seconds.toFixed(2), (ours.seconds / peer.seconds).toFixed(2)],
    ["drop to the cards, s", ours.cardsSeconds.toFixed(2), "", ""],
    ["peak memory, MB", mb(ours.kb), mb(peer.kb), (ours.kb / peer.kb).toFixed(2)],
    ["web process peak before the drop, MB", mb(ours.baselineKb), "", ""],
    ["thumbnail data URLs, MB", (ours.urlBytes / 1048576).toFixed(1), "", ""],
    ["pages", ours.pages, peer.pages, ""],
  ];
  for (const row of rows) console.log(`| ${row.map((c, i) => cell(c, i === 0 ? 32 : 17)).join(" | ")} |`);
}

main().catch((error) => console.log(`organize thumbnails: failed: ${error.stack}`));
