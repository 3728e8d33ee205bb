// Organize's thumbnails of one long corpus document: the time from the drop
// to the first and to the last thumbnail in the real window, against
// pdftoppm writing JPEGs of the same pixel height (340, twice the 170 px
// display height) of the first page alone and of every page one after
// another, and the peak memory of the web process against pdftoppm's. Prints
// a table; never fails. Other benchmarks measure their own file with
// `thumbnailBench`.
//
//   node bench/organize_thumbnails.mjs [PDF]     (needs a display; see organize-thumbnails.sh)

import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { By } from "selenium-webdriver";

import { sleep, startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool } from "../tests/e2e/web-fixtures.js";
import { installTimeline, readTimeline, sampleMemory } from "./lib/open-timeline.mjs";
import { fmt, frameSampler, gapCells, measureCommand, printTable, waitInPage, webPeakKiB } from "./window-metrics.mjs";

export const thumbHeight = 340;
const largePages = 2415;
const corpus = path.resolve("../shared/corpus");

// pdftoppm writing the thumbnails of pages `range` ([] for every page) into a
// folder of its own, removed after.
async function pdftoppmRun(input, range = []) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-thumbs-"));
  try {
    const args = [...range, "-jpeg", "-jpegopt", "quality=80", "-scale-to-x", "-1", "-scale-to-y", String(thumbHeight), input, path.join(dir, "page")];
    const { ms, peakKiB } = await measureCommand("pdftoppm", args);
    return { ms, peakKiB, pages: readdirSync(dir).length };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// With `timeline`, the opening's timeline too (lib/open-timeline.mjs).
async function appRun(input, { timeline = false } = {}) {
  const app = await startApp();
  try {
    if (timeline) await installTimeline(app);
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
    const memory = timeline ? sampleMemory(app) : null;
    await dropFiles([input]);
    await waitInPage(app, "return document.querySelectorAll('.page-card').length > 0", { timeoutMs: 120000, what: "the cards" });
    // A large file's cards are drawn a few dozen a turn: all are in once there are as many as the head counts pages.
    const pages = await waitInPage(
      app,
      `const cards = document.querySelectorAll(".page-card").length;
       return cards === parseInt(document.querySelector(".file-meta")?.textContent ?? "", 10) && cards`,
      { what: "every card" },
    );
    await waitInPage(app, `return window.bench.filled === ${pages}`, { timeoutMs: 900000, what: "every thumbnail" });
    const bench = await waitInPage(app, `const b = window.bench; return { dropAt: b.dropAt, cardsAt: b.cardsAt, firstAt: b.firstAt, lastAt: b.lastAt,
      bytes: [...document.querySelectorAll(".page-card img")].reduce((sum, img) => sum + img.src.length, 0) }`, { what: "the timings" });
    const gaps = await frames.stop({ from: bench.dropAt, to: bench.lastAt });
    const marks = { "the cards shown": bench.cardsAt, "first thumbnail shown": bench.firstAt, "last thumbnail shown": bench.lastAt };
    return {
      timeline: memory ? await readTimeline(app, memory.stop(), bench.dropAt, marks) : null,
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

// A document of `pages` pages: the clean corpus files of 100 pages or more,
// one after another, as often as it takes.
function largeDocument(dir, pages) {
  const [head, ...lines] = readFileSync(path.join(corpus, "MANIFEST.tsv"), "utf8").trimEnd().split("\n");
  const names = head.split("\t");
  const pool = lines
    .map((line) => Object.fromEntries(line.split("\t").map((value, i) => [names[i], value])))
    .filter((row) => Number(row.pages) >= 100 && row.encryption === "no" && row.qpdf_check === "ok")
    .sort((a, b) => a.file.localeCompare(b.file));
  if (pool.length === 0) return null;
  const args = ["--empty", "--pages"];
  for (let left = pages, i = 0; left > 0; i += 1) {
    const row = pool[i % pool.length];
    const take = Math.min(Number(row.pages), left);
    args.push(path.join(corpus, row.file), `1-${take}`);
    left -= take;
  }
  const out = path.join(dir, `large-${pages}.pdf`);
  execFileSync("qpdf", [...args, "--", out]);
  return out;
}

// Clicks on a large document while its thumbnails render, each from the
// click to the end of its own work with style and layout forced, and to the
// next frame the window has painted: a message posted from that frame's
// animation callback runs once the frame is drawn. Deletes near the top
// number every card after them again.
const largeClicks = [
  ["turn", '[data-action="rotr"][data-i="0"]'],
  ["delete", '[data-action="del"][data-i="1"]'],
  ["turn", '[data-action="rotl"][data-i="0"]'],
  ["delete", '[data-action="del"][data-i="0"]'],
  ["turn", '[data-action="rotr"][data-i="3"]'],
  ["delete", '[data-action="del"][data-i="2"]'],
  ["turn", '[data-action="rotl"][data-i="5"]'],
  ["delete", '[data-action="del"][data-i="4"]'],
  ["turn", '[data-action="rotr"][data-i="1"]'],
  ["delete", '[data-action="del"][data-i="0"]'],
  ["all right", '[data-action="rotall-r"]'],
  ["undo all (re-render)", '[data-action="reset"]'],
];

async function clickRun(file) {
  const app = await startApp();
  try {
    await openTool(app, "organize");
    await app.script(`
      window.clickTimes = [];
      document.addEventListener("click", () => { window.clickAt = performance.now(); }, true);
      window.addEventListener("click", () => {
        const at = window.clickAt;
        void document.body.offsetHeight;
        const rendered = performance.now();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => window.clickTimes.push({ rendered: rendered - at, painted: performance.now() - at });
          channel.port2.postMessage(null);
        });
      });`);
    await dropFiles([file]);
    await waitInPage(app, "return document.querySelectorAll('.page-card').length > 0", { timeoutMs: 300000, what: "the cards" });
    await sleep(5000);
    for (const [, selector] of largeClicks) {
      // Clear of the sticky bar, which would take a click on the lowest row.
      const element = await app.driver.findElement(By.css(selector));
      await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
      await sleep(300);
      await element.click();
      await sleep(500);
    }
    const times = await waitInPage(app, `return window.clickTimes.length >= ${largeClicks.length} && window.clickTimes`, { what: "the clicks" });
    const facts = await waitInPage(app, `return { cards: document.querySelectorAll(".page-card").length,
      thumbs: document.querySelectorAll(".page-card img[src]").length, markup: document.querySelector("#main").innerHTML.length }`);
    const byKind = new Map();
    largeClicks.forEach(([kind], i) => byKind.set(kind, [...(byKind.get(kind) ?? []), times[i]]));
    return { ...facts, byKind, peakKiB: webPeakKiB(app) };
  } finally {
    await app.quit();
  }
}

// The window's thumbnails of `input` and pdftoppm's: { ours, peer, peerFirst }.
export async function thumbnailBench(input, options = {}) {
  const peerFirst = await pdftoppmRun(input, ["-f", "1", "-l", "1"]);
  const peer = await pdftoppmRun(input);
  const ours = await appRun(input, options);
  return { ours, peer, peerFirst };
}

async function main() {
  const input = path.resolve(process.argv[2] ?? "../shared/corpus/deb-asymptote-doc__asymptote.pdf");
  if (!existsSync(input)) {
    console.log(`organize thumbnails: ${path.relative(process.cwd(), input)} not found (no corpus), skipped`);
    return;
  }
  const { ours, peer, peerFirst } = await thumbnailBench(input);
  printTable(`Organize thumbnails: ${path.basename(input)}, ${ours.pages} pages, ${thumbHeight} px high, JPEG quality 80`, [
    ["", "Organize (window)", "pdftoppm", "ratio", "longest frame gap", "median"],
    ["drop to last thumbnail", fmt.s(ours.ms), fmt.s(peer.ms), fmt.ratio(ours.ms, peer.ms), ...gapCells(ours.gaps)],
    ["drop to first thumbnail", fmt.s(ours.firstMs), fmt.s(peerFirst.ms), fmt.ratio(ours.firstMs, peerFirst.ms), "", ""],
    ["drop to the cards", fmt.s(ours.cardsMs), "", "", "", ""],
    ["peak memory (web process)", fmt.mb(ours.peakKiB), fmt.mb(peer.peakKiB), fmt.ratio(ours.peakKiB, peer.peakKiB), "", ""],
    ["web process peak before the drop", fmt.mb(ours.baselineKiB), "", "", "", ""],
    ["thumbnail URLs in the markup", `${(ours.urlBytes / 1048576).toFixed(1)} MB`, "", "", "", ""],
    ["pages", ours.pages, peer.pages, "", "", ""],
  ]);

  const work = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-large-"));
  try {
    const file = largeDocument(work, largePages);
    if (!file) return;
    const clicks = await clickRun(file);
    const sorted = (list, key) => list.map((t) => t[key]).sort((a, b) => a - b);
    const median = (list) => list[list.length >> 1];
    const rows = [...clicks.byKind].map(([kind, list]) => {
      const rendered = sorted(list, "rendered");
      const painted = sorted(list, "painted");
      return [`${kind} (${list.length})`, fmt.ms(rendered.at(-1)), fmt.ms(median(rendered)), fmt.ms(painted.at(-1)), fmt.ms(median(painted))];
    });
    printTable(`Organize, ${largePages} pages: clicks while thumbnails render (${clicks.thumbs} in by the end)`, [
      ["click", "to style and layout done: longest", "median", "to the next painted frame: longest", "median"],
      ...rows,
    ]);
    console.log(`${clicks.cards} cards; markup ${(clicks.markup / 1048576).toFixed(1)} MB; web process peak ${fmt.mb(clicks.peakKiB)}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error) => console.log(`organize thumbnails: failed: ${error.stack}`));
}
