// A large scan dropped in the real window, as a user would: a generated PDF
// of 180 pages, each a 12-megapixel JPEG (about 600 MB; see
// lib/scan-document.mjs, kept in the build folder). Organize's first and last
// thumbnail and Sign's first and last page image, each against pdftoppm
// drawing the same pages at the same size, the longest frame gap while the
// file loads and the web process's peak memory; then Merge of the scan with a
// small file and Split of it (a range of pages, and every page) against qpdf.
// One window at a time. Prints tables; never fails.
//
//   node bench/large_scan.mjs [PAGES] [TOOLS]     (needs a display; see large-scan.sh)
//
// PAGES (180) makes a shorter scan of the same pages, for a quicker run;
// TOOLS is a comma-separated choice of organize, sign, merge, split (all).

import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { startApp } from "../tests/e2e/harness.js";
import { printTimeline } from "./lib/open-timeline.mjs";
import { scanDocument, scanPixels, smallDocument } from "./lib/scan-document.mjs";
import { bestRound, mergeInWindow, pageCount, printTable as printWorkTable, splitInWindow } from "./merge_split.mjs";
import { thumbHeight, thumbnailBench } from "./organize_thumbnails.mjs";
import { signBench, signWidth } from "./sign_pages.mjs";
import { bestOfCommand, fmt, printTable } from "./window-metrics.mjs";

const pages = Number(process.argv[2] ?? 180);
const tools = new Set((process.argv[3] ?? "organize,sign,merge,split").split(","));
// Merging the whole scan has peaked near 5 GB; leave the machine room.
const neededKiB = 6 * 1024 * 1024;
// What a large file should not cost the window.
const targets = { firstMs: 2000, ratio: 3, gapMs: 250, peakKiB: 2 * 1024 * 1024 };

function availableKiB() {
  const match = /^MemAvailable:\s+(\d+) kB/m.exec(readFileSync("/proc/meminfo", "latin1"));
  return match ? Number(match[1]) : Infinity;
}

// Each opening's timeline, printed after the table.
const timelines = [];

const verdict = (ok) => (ok ? "met" : "missed");

// The rows of one opening: its first and last image against the peer's.
function openingRows(tool, what, { firstMs, lastMs, gaps, peakKiB, peerFirstMs, peerAllMs, peerPeakKiB }) {
  return [
    [`${tool}: first ${what}`, fmt.s(firstMs), fmt.s(peerFirstMs), fmt.ratio(firstMs, peerFirstMs), `within 2 s: ${verdict(firstMs <= targets.firstMs)}`, "", ""],
    [
      `${tool}: last ${what}`,
      fmt.s(lastMs),
      fmt.s(peerAllMs),
      fmt.ratio(lastMs, peerAllMs),
      `within 3×: ${verdict(lastMs <= targets.ratio * peerAllMs)}`,
      fmt.ms(gaps?.longest),
      String(gaps?.over250 ?? "n/a"),
    ],
    [
      `${tool}: peak memory (web process)`,
      fmt.mb(peakKiB),
      fmt.mb(peerPeakKiB),
      fmt.ratio(peakKiB, peerPeakKiB),
      `below 2 GB: ${verdict(peakKiB < targets.peakKiB)}`,
      "",
      "",
    ],
  ];
}

async function organizeRows(file, notes) {
  const { ours, peer, peerFirst } = await thumbnailBench(file, { timeline: true });
  timelines.push(["Organize", ours.timeline]);
  if (ours.pages !== pages) throw new Error(`Organize showed ${ours.pages} cards of ${pages} pages`);
  notes.push(`Organize: the cards shown after ${fmt.s(ours.cardsMs)}; median frame gap ${fmt.ms(ours.gaps?.median)}`);
  return openingRows("Organize", `thumbnail (${thumbHeight} px high)`, {
    firstMs: ours.firstMs,
    lastMs: ours.ms,
    gaps: ours.gaps,
    peakKiB: ours.peakKiB,
    peerFirstMs: peerFirst.ms,
    peerAllMs: peer.ms,
    peerPeakKiB: peer.peakKiB,
  });
}

async function signRows(file, notes) {
  const r = await signBench(file, { timeline: true });
  timelines.push(["Sign", r.timeline]);
  notes.push(`Sign: the page column shown after ${fmt.s(r.opened)}; median frame gap ${fmt.ms(r.gaps?.median)}; UI process peak ${fmt.mb(r.uiKiB)}`);
  return openingRows("Sign", `page image (${signWidth} px wide)`, {
    firstMs: r.first,
    lastMs: r.last,
    gaps: r.gaps,
    peakKiB: r.webKiB,
    peerFirstMs: r.peerFirst.ms,
    peerAllMs: r.peerAll.ms,
    peerPeakKiB: r.peerAll.peakKiB,
  });
}

// One job in a window of its own, so that what an earlier one left in the
// web process does not count against it; qpdf first.
async function workRow(name, peer, inWindow, work) {
  const out = path.join(work, "out");
  const reset = () => {
    rmSync(out, { recursive: true, force: true });
    mkdirSync(out);
  };
  const qpdf = await bestOfCommand(1, "qpdf", peer(out), { before: reset });
  reset();
  const app = await startApp();
  try {
    return { name, window: bestRound([await inWindow(app, out)]), qpdf };
  } finally {
    await app.quit();
    rmSync(out, { recursive: true, force: true });
  }
}

// Merge of the scan with a small file, then Split of the middle half of its
// pages into one file and of every page; a job that fails is reported and the
// others still run.
async function workRows(file, work) {
  const small = smallDocument(work);
  const range = [Math.floor(pages / 4) + 1, Math.floor((3 * pages) / 4)];
  const jobs = [];
  if (tools.has("merge")) {
    const inputs = [
      { file, pages },
      { file: small, pages: await pageCount(small) },
    ];
    jobs.push([
      "merge scan + 3 pages",
      (out) => ["--empty", "--pages", file, small, "--", path.join(out, "merged.pdf")],
      (app, out) => mergeInWindow(app, inputs, out),
    ]);
  }
  if (tools.has("split")) {
    jobs.push(
      [
        `split pages ${range[0]}-${range[1]}`,
        (out) => ["--empty", "--pages", file, `${range[0]}-${range[1]}`, "--", path.join(out, "pages.pdf")],
        (app, out) => splitInWindow(app, file, pages, out, { range }),
      ],
      [
        `split every page (${pages})`,
        (out) => ["--split-pages", file, path.join(out, "page-%d.pdf")],
        (app, out) => splitInWindow(app, file, pages, out),
      ],
    );
  }
  const rows = [];
  for (const [name, peer, inWindow] of jobs) {
    try {
      rows.push(await workRow(name, peer, inWindow, work));
    } catch (error) {
      console.log(`large scan: ${name} failed: ${error.message.split("\n")[0]}`);
    }
  }
  return rows;
}

async function main() {
  if (availableKiB() < neededKiB) {
    console.log(`large scan: ${fmt.mb(availableKiB())} of memory available, ${fmt.mb(neededKiB)} needed: skipped`);
    return;
  }
  const file = await scanDocument(process.env.VELLOMAR_BUILD_DIR, pages);
  // On a shared machine the figures move with its load: say what it was.
  const loadAtStart = os.loadavg()[0];
  const title =
    `Large scan: ${pages} pages of ${scanPixels.width} × ${scanPixels.height} JPEG, ${(statSync(file).size / 1e6).toFixed(0)} MB, ` +
    "dropped in the window; pdftoppm on the same pages at the same size";
  const rows = [["", "window", "pdftoppm", "ratio", "target", "longest frame gap", "gaps over 250 ms (target: none)"]];
  const notes = [];
  for (const [tool, measure] of [
    ["organize", organizeRows],
    ["sign", signRows],
  ]) {
    if (!tools.has(tool)) continue;
    try {
      rows.push(...(await measure(file, notes)));
    } catch (error) {
      rows.push([`${tool}: failed: ${error.message.split("\n")[0]}`, "", "", "", "", "", ""]);
    }
  }
  if (rows.length > 1) printTable(title, rows);
  for (const note of notes) console.log(note);
  for (const [tool, timeline] of timelines) if (timeline) printTimeline(tool, timeline);
  if (tools.has("merge") || tools.has("split")) {
    const work = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-scan-"));
    try {
      const jobRows = await workRows(file, work);
      console.log("Merge and Split of the scan in the window (busy state to toast) against qpdf, one round each");
      if (jobRows.length > 0) printWorkTable(jobRows);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  }
  console.log(`load average (1 min) at the start ${loadAtStart.toFixed(1)}, at the end ${os.loadavg()[0].toFixed(1)}, on ${os.cpus().length} cores`);
}

await main().catch((error) => console.log(`large scan: failed: ${error.stack}`));
