// Merge and Split in the real window against qpdf, on corpus files. For each:
// the time from the start of the busy state to the result's toast, qpdf's
// time on the same files, the peak resident memory of the app's web process
// (VmHWM, reset just before the work), the longest gap between animation
// frames in the page while it worked, and whether sidebar clicks made during
// the busy state were ignored (the tool unchanged once the work is over).
// Three rounds, each qpdf then the window; each side's fastest round counts.
// Prints a table. Other benchmarks measure their own files with
// `mergeInWindow`, `splitInWindow` and `printTable`.
//
//   node bench/merge_split.mjs [FILES] [SPLIT_PAGES]   (needs a display; see merge-split.sh)

import { execFile } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { promisify } from "node:util";

import { By } from "selenium-webdriver";

import { chooseInDialog, dialogTitles, findWindow, saveInFolder, windowGeometry, xdotool } from "../tests/e2e/desktop.js";
import { sleep, startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool, waitForScript } from "../tests/e2e/web-fixtures.js";
import { bestOfCommand, idleFrameGaps, resetWebPeak, statusKiB, webProcesses } from "./window-metrics.mjs";

const run = promisify(execFile);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const corpus = path.join(repoRoot, "../shared/corpus");
const rounds = 3;
const workTimeoutMs = 20 * 60 * 1000;
const clickEveryMs = 2000;

// ---- inputs ----

function manifestRows() {
  const [head, ...lines] = readFileSync(path.join(corpus, "MANIFEST.tsv"), "utf8").trimEnd().split("\n");
  const names = head.split("\t");
  return lines.map((line) => Object.fromEntries(line.split("\t").map((value, i) => [names[i], value])));
}

// Clean, unencrypted corpus files of at least `minPages` pages, by name.
function cleanFiles(minPages) {
  return manifestRows()
    .filter((row) => Number(row.pages) >= minPages && row.encryption === "no" && row.qpdf_check === "ok")
    .filter((row) => existsSync(path.join(corpus, row.file)))
    .sort((a, b) => a.file.localeCompare(b.file))
    .map((row) => ({ file: path.join(corpus, row.file), pages: Number(row.pages) }));
}

// `count` files, repeating the list when it is shorter; copied under their
// position so every row of the list has a name of its own.
function mergeInputs(dir, count) {
  const pool = cleanFiles(100);
  if (pool.length === 0) return null;
  return Array.from({ length: count }, (_, i) => {
    const { file, pages } = pool[i % pool.length];
    const copy = path.join(dir, `${String(i + 1).padStart(2, "0")}-${path.basename(file)}`);
    copyFileSync(file, copy);
    return { file: copy, pages };
  });
}

// A file of exactly `pages` pages: a corpus file that long, or corpus files
// joined by qpdf and cut at `pages`.
async function splitInput(dir, pages) {
  const pool = cleanFiles(1).sort((a, b) => b.pages - a.pages);
  if (pool.length === 0) return null;
  const out = path.join(dir, `joined-${pages}.pdf`);
  const args = ["--empty", "--pages"];
  for (let left = pages, i = 0; left > 0; i += 1) {
    const { file, pages: has } = pool[i % pool.length];
    args.push(file, `1-${Math.min(has, left)}`);
    left -= Math.min(has, left);
  }
  await run("qpdf", [...args, "--", out]);
  return out;
}

export async function pageCount(file) {
  return Number((await run("qpdf", ["--show-npages", file])).stdout.trim());
}

// ---- the peer ----

// ---- the page ----

// Watches the busy state through the tool's button (disabled with another
// label while busy), the first toast shown after it starts, every animation
// frame, and every click that reaches the sidebar (and whether it came
// while busy). Times are epoch milliseconds.
const installProbe = `
  const selector = arguments[0];
  const idleLabel = document.querySelector(selector).textContent;
  const now = () => performance.timeOrigin + performance.now();
  const isBusy = () => {
    const button = document.querySelector(selector);
    return !!button && button.disabled && button.textContent !== idleLabel;
  };
  const probe = { busyAt: null, idleAt: null, toastAt: null, toast: null, frames: [], clicks: [], stop: false };
  window.benchProbe = probe;
  new MutationObserver(() => {
    const busy = isBusy();
    if (probe.busyAt === null && busy) probe.busyAt = now();
    else if (probe.busyAt !== null && probe.idleAt === null && !busy) probe.idleAt = now();
  }).observe(document.querySelector("#main"), { childList: true, subtree: true, characterData: true });
  const toast = document.querySelector("#toast");
  new MutationObserver(() => {
    if (probe.busyAt === null || probe.toastAt !== null || toast.classList.contains("hidden")) return;
    probe.toastAt = now();
    probe.toast = toast.className + " | " + toast.textContent;
  }).observe(toast, { attributes: true, childList: true, subtree: true });
  document.querySelector("#tools").addEventListener("click", (event) => {
    probe.clicks.push({ at: now(), busy: isBusy(), tool: event.target.closest("[data-tool]")?.dataset.tool ?? null });
  }, true);
  const frame = () => {
    probe.frames.push(now());
    if (!probe.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

const probeState = () =>
  "const p = window.benchProbe; return { busyAt: p.busyAt, idleAt: p.idleAt, toastAt: p.toastAt, toast: p.toast };";

// The screen point of a sidebar button: the page fills the window's client
// area, so page coordinates plus the window's position.
async function sidebarPoint(app, tool) {
  const rect = await app.script(
    `const r = document.querySelector('#tools [data-tool="${tool}"]').getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
  );
  const g = await windowGeometry(await findWindow("Vellomar"));
  return { x: Math.round(g.x + rect.x), y: Math.round(g.y + rect.y) };
}

const activeTool = (app) => app.script('return document.querySelector("#tools .tool.active")?.dataset.tool ?? null');

async function clickAt({ x, y }) {
  await xdotool("mousemove", x, y, "click", 1);
}

// A real click on the sidebar must switch tools when idle: proves the point is right.
async function calibrateClick(app, tool, other) {
  const point = await sidebarPoint(app, other);
  await clickAt(point);
  let hit = true;
  try {
    await waitForScript(app, `return document.querySelector("#tools .tool.active")?.dataset.tool === "${other}"`, {
      timeoutMs: 5000,
    });
  } catch {
    hit = false;
  }
  await openTool(app, tool);
  await waitForScript(app, `return document.querySelector("#tools .tool.active")?.dataset.tool === "${tool}"`);
  return hit ? point : null;
}

// Starts the work with `start()` (the click and the dialog), then, while the
// page shows the busy state, clicks the other tool in the sidebar every few
// seconds; waits for the busy state to end.
async function measureWindow(app, { tool, other, selector, start }) {
  const point = await calibrateClick(app, tool, other);
  const idleGap = await idleFrameGaps(app);
  await app.script('document.querySelector("#toast").classList.add("hidden")');
  await app.script(installProbe, selector);
  const pids = webProcesses(app);
  const rssBeforeKiB = pids.reduce((sum, pid) => sum + statusKiB(pid, "VmRSS"), 0);
  const peakReset = resetWebPeak(app);
  let sampledPeakKiB = 0;
  const sample = () => {
    sampledPeakKiB = Math.max(sampledPeakKiB, pids.reduce((sum, pid) => sum + statusKiB(pid, "VmRSS"), 0));
  };
  const sampler = setInterval(sample, 100);
  const sent = [];
  try {
    await start();
    const deadline = Date.now() + workTimeoutMs;
    let lastClick = 0;
    for (;;) {
      const state = await app.script(probeState());
      if (state.idleAt !== null) break;
      if (Date.now() > deadline) throw new Error("the work did not end");
      if (point && state.busyAt !== null && Date.now() - lastClick >= clickEveryMs) {
        lastClick = Date.now();
        await clickAt(point);
        // By the time xdotool returns the click is in the X server.
        sent.push({ start: lastClick, end: Date.now() });
      }
      await sleep(200);
    }
  } finally {
    clearInterval(sampler);
  }
  sample();
  // Let a click still queued in the page come through before judging.
  await sleep(1000);
  const probe = await app.script("window.benchProbe.stop = true; return window.benchProbe");
  const peakKiB = peakReset ? pids.reduce((sum, pid) => sum + statusKiB(pid, "VmHWM"), 0) : sampledPeakKiB;
  const end = probe.toastAt ?? probe.idleAt;
  const during = probe.frames.filter((t, i, all) => (all[i + 1] ?? Infinity) >= probe.busyAt && (all[i - 1] ?? -Infinity) <= end);
  const gaps = during.slice(1).map((t, i) => t - during[i]);
  const handled = probe.clicks.filter((c) => c.tool === other);
  const sentBefore = (at) => sent.filter((s) => s.start <= at).at(-1);
  // A click made while busy but handled once the busy state had ended was
  // queued, not ignored.
  const queued = handled.filter((c) => !c.busy && sentBefore(c.at) !== undefined && sentBefore(c.at).end < probe.idleAt);
  return {
    ms: end - probe.busyAt,
    toast: probe.toast,
    rssBeforeKiB,
    peakKiB,
    peakSource: peakReset ? "VmHWM" : "sampled VmRSS",
    idleGap,
    maxGap: gaps.length ? Math.max(...gaps) : NaN,
    medianGap: gaps.length ? [...gaps].sort((a, b) => a - b)[gaps.length >> 1] : NaN,
    longGaps: gaps.filter((g) => g > 100).length,
    frames: during.length,
    clicksSent: point ? sent.filter((s) => s.start < probe.idleAt).length : null,
    clicksIgnored: handled.filter((c) => c.busy).length,
    clicksQueued: queued.length,
    queuedDetail: queued.map((c) => ({ beforeEnd: probe.idleAt - sentBefore(c.at).end, waited: c.at - sentBefore(c.at).end })),
    clickLatencyMs: handled.length ? Math.max(...handled.map((c) => c.at - (sentBefore(c.at)?.end ?? c.at))) : NaN,
    toolKept: (await activeTool(app)) === tool,
  };
}

// ---- the runs ----

// Merges `inputs` ({ file, pages }) in the window into outDir/merged.pdf.
export async function mergeInWindow(app, inputs, outDir) {
  await openTool(app, "merge");
  await dropFiles(inputs.map((input) => input.file));
  const total = inputs.reduce((sum, input) => sum + input.pages, 0);
  await waitForScript(app, `return document.querySelectorAll(".file").length === ${inputs.length}`, { timeoutMs: 300000 });
  await waitForScript(app, `return document.querySelector(".bar")?.textContent.includes("${total} pages")`, {
    timeoutMs: 300000,
  });
  const result = await measureWindow(app, {
    tool: "merge",
    other: "split",
    selector: '[data-action="merge"]',
    start: async () => {
      await app.driver.findElement(By.css('[data-action="merge"]')).click();
      await saveInFolder(dialogTitles.save, outDir);
    },
  });
  const output = path.join(outDir, "merged.pdf");
  result.outputPages = existsSync(output) ? await pageCount(output) : 0;
  result.expectedPages = total;
  return result;
}

// Splits `input` in the window: every page into outDir, or, with `range`
// ([from, to], 1-based), those pages into one file in outDir.
export async function splitInWindow(app, input, pages, outDir, { range = null } = {}) {
  await openTool(app, "split");
  await dropFiles([input]);
  await waitForScript(app, `return document.querySelector(".file-name")?.textContent === "${path.basename(input)}"`, {
    timeoutMs: 120000,
  });
  if (range) {
    await waitForScript(app, `return document.querySelector('.option.on input[value="fromto"]') !== null`);
    await app.script(
      `for (const [id, value] of [["from", arguments[0]], ["to", arguments[1]]]) {
         const field = document.querySelector("#" + id);
         field.value = String(value);
         field.dispatchEvent(new Event("input", { bubbles: true }));
       }`,
      range[0],
      range[1],
    );
    await waitForScript(app, `return document.querySelector(".option.on .range-preview .good") !== null`);
  } else {
    await app.driver.findElement(By.css('input[name="mode"][value="each"]')).click();
    await waitForScript(app, `return document.querySelector('.option.on input[value="each"]') !== null`);
  }
  const result = await measureWindow(app, {
    tool: "split",
    other: "merge",
    selector: '[data-action="split"]',
    start: async () => {
      await app.driver.findElement(By.css('[data-action="split"]')).click();
      if (range) await saveInFolder(dialogTitles.save, outDir);
      else await chooseInDialog(dialogTitles.folder, outDir);
    },
  });
  const written = readdirSync(outDir).filter((name) => name.endsWith(".pdf"));
  if (range) {
    result.outputPages = written.length === 1 ? await pageCount(path.join(outDir, written[0])) : 0;
    result.expectedPages = range[1] - range[0] + 1;
  } else {
    result.outputPages = written.length;
    result.expectedPages = pages;
  }
  return result;
}

// The fastest round's time; everything else from the worst round, so a
// freeze, a peak or a missing page in any round shows.
export function bestRound(results) {
  const fastest = results.reduce((best, r) => (r.ms < best.ms ? r : best));
  const worst = (key, pick) => results.reduce((acc, r) => pick(acc, r[key]), fastest[key]);
  const combined = { ...fastest, peakKiB: worst("peakKiB", Math.max) };
  if ("maxGap" in fastest) {
    Object.assign(combined, {
      maxGap: worst("maxGap", Math.max),
      medianGap: worst("medianGap", Math.max),
      longGaps: worst("longGaps", Math.max),
      outputPages: worst("outputPages", Math.min),
      toolKept: results.every((r) => r.toolKept),
    });
  }
  return combined;
}

// ---- the table ----

const mb = (kib) => `${(kib / 1024).toFixed(0)} MB`;
const ms = (value) => (Number.isFinite(value) ? `${value.toFixed(0)} ms` : "n/a");

function clickVerdict(r) {
  if (r.clicksSent === null) return "not measured (click point missed)";
  const kept = r.toolKept ? "tool kept" : "TOOL SWITCHED";
  const detail = r.queuedDetail
    .map((q) => `a click sent ${ms(q.beforeEnd)} before the end reached the page ${ms(q.waited)} after it was sent`)
    .join("; ");
  return `${r.clicksIgnored}/${r.clicksSent} ignored, ${r.clicksQueued} queued${detail ? ` (${detail})` : ""}, ${kept}`;
}

// Rows of { name, window, qpdf } (a window and a peer result each).
export function printTable(rows) {
  const cols = [
    ["", (r) => r.name, 24],
    ["window", (r) => ms(r.window.ms), 10],
    ["qpdf", (r) => ms(r.qpdf.ms), 9],
    ["ratio", (r) => `${(r.window.ms / r.qpdf.ms).toFixed(1)} x`, 8],
    ["web peak", (r) => mb(r.window.peakKiB), 9],
    ["(before)", (r) => mb(r.window.rssBeforeKiB), 9],
    ["qpdf peak", (r) => mb(r.qpdf.peakKiB), 10],
    ["longest frame gap", (r) => ms(r.window.maxGap), 18],
    [">100 ms", (r) => String(r.window.longGaps), 8],
    ["median", (r) => ms(r.window.medianGap), 8],
    ["idle max/median", (r) => `${ms(r.window.idleGap.longest)} / ${ms(r.window.idleGap.median)}`, 16],
  ];
  const line = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(cols[i][2]) : c.padStart(cols[i][2]))).join(" ");
  console.log(line(cols.map((c) => c[0])));
  for (const r of rows) console.log(line(cols.map((c) => c[1](r))));
  for (const r of rows) {
    console.log(
      `${r.name}: pages written ${r.window.outputPages}/${r.window.expectedPages}; toast "${r.window.toast}"; ` +
        `frames while busy ${r.window.frames}; sidebar clicks while busy: ${clickVerdict(r.window)}` +
        (Number.isFinite(r.window.clickLatencyMs) ? ` (slowest reached the page after ${ms(r.window.clickLatencyMs)})` : "") +
        `; peak from ${r.window.peakSource}`,
    );
  }
}

// ---- main ----

async function main(mergeCount, splitPages) {
  const work = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-merge-"));
  const rows = [];
  let app;
  try {
    const inputs = mergeInputs(work, mergeCount);
    const big = await splitInput(work, splitPages);
    if (!inputs || !big) {
      console.log("merge/split: no clean corpus files of 100 pages or more: skipped");
      return;
    }
    const mergeBytes = inputs.reduce((sum, input) => sum + statSync(input.file).size, 0);
    const mergePages = inputs.reduce((sum, input) => sum + input.pages, 0);

    // Rounds alternate the peer and the window, so a spike of load on a shared
    // machine falls on either side alike; each side's best round is compared.
    const qpdfMergeOut = path.join(work, "qpdf-merged.pdf");
    const qpdfSplitDir = path.join(work, "qpdf-split");
    const merges = [];
    const splits = [];
    const qpdfMerges = [];
    const qpdfSplits = [];
    for (let round = 0; round < rounds; round += 1) {
      qpdfMerges.push(await bestOfCommand(1, "qpdf", ["--empty", "--pages", ...inputs.map((input) => input.file), "--", qpdfMergeOut]));
      qpdfSplits.push(
        await bestOfCommand(1, "qpdf", ["--split-pages", big, path.join(qpdfSplitDir, "page-%d.pdf")], {
          before: () => {
            rmSync(qpdfSplitDir, { recursive: true, force: true });
            mkdirSync(qpdfSplitDir);
          },
        }),
      );
      app = await startApp();
      const mergeOut = path.join(work, `merged-${round}`);
      mkdirSync(mergeOut);
      merges.push(await mergeInWindow(app, inputs, mergeOut));
      const splitOut = path.join(work, `split-${round}`);
      mkdirSync(splitOut);
      splits.push(await splitInWindow(app, big, splitPages, splitOut));
      await app.quit();
      app = undefined;
      rmSync(mergeOut, { recursive: true, force: true });
      rmSync(splitOut, { recursive: true, force: true });
    }
    rows.push({ name: `merge ${inputs.length} files`, window: bestRound(merges), qpdf: bestRound(qpdfMerges) });
    rows.push({ name: `split ${splitPages} pages`, window: bestRound(splits), qpdf: bestRound(qpdfSplits) });

    console.log(
      `Merge ${inputs.length} corpus PDFs (${mergePages} pages, ${(mergeBytes / 1e6).toFixed(1)} MB) and split a ` +
        `${splitPages}-page file into single pages, in the window (busy state to toast) against qpdf, best of ${rounds} rounds each (gaps, peaks and pages written: the worst round)`,
    );
    printTable(rows);
  } finally {
    await app?.quit();
    rmSync(work, { recursive: true, force: true });
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  await main(Number(process.argv[2] ?? 20), Number(process.argv[3] ?? 500));
}
