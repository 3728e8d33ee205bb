// What every window benchmark measures besides its own job: the peak memory
// of the app's web process, how smoothly the page kept painting while the job
// ran, a peer command's wall time and peak memory, and a table to print it in.
//
//   import { frameSampler, measureCommand, printTable, resetWebPeak, webPeakKiB } from "./window-metrics.mjs";
//
//   resetWebPeak(app);                         // VmHWM back to the current RSS
//   const frames = await frameSampler(app);    // requestAnimationFrame ticks from now on
//   ... the job, marking its start and end with performance.now() in the page ...
//   const gaps = await frames.stop({ from, to });   // { longest, median, over100, frames }
//   const peer = await measureCommand("pdftoppm", [...]);   // { ms, peakKiB }
//   printTable("title", [["", "window", "peer", "ratio"], ["time", ...]]);

import { execFile } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { processesOf, sleep } from "../tests/e2e/harness.js";

const run = promisify(execFile);

// ---- the web process ----

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "latin1").trim();
  } catch {
    return "";
  }
}

// The app's WebKit web processes (one per web view; the comm name is cut at 15 characters).
export function webProcesses(app) {
  return processesOf(app.home).filter((pid) => processName(pid).startsWith("WebKitWebProces"));
}

// The app's own (UI) process.
export function uiProcess(app) {
  return processesOf(app.home).find((pid) => processName(pid).startsWith("vellomar"));
}

// A /proc/PID/status field in KiB (VmHWM, VmRSS, …); 0 when the process is gone.
export function statusKiB(pid, key) {
  try {
    const match = new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "latin1"));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// The largest peak resident size (VmHWM) among the app's web processes, KiB.
export function webPeakKiB(app) {
  return Math.max(0, ...webProcesses(app).map((pid) => statusKiB(pid, "VmHWM")));
}

// The largest current resident size among the app's web processes, KiB.
export function webRssKiB(app) {
  return Math.max(0, ...webProcesses(app).map((pid) => statusKiB(pid, "VmRSS")));
}

// Sets the web processes' peak back to their current size ("5" into
// clear_refs), so that a later webPeakKiB is the job's own peak. False when
// the kernel refused (then the peak counts from the process's start).
export function resetWebPeak(app) {
  let reset = true;
  for (const pid of webProcesses(app)) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, "5");
    } catch {
      reset = false;
    }
  }
  return reset;
}

// ---- the page ----

// Polls a page script until it answers truthy. A busy page can fail a driver
// call outright; that is a reason to ask again, not an answer.
export async function waitInPage(app, source, { timeoutMs = 60000, what = source, everyMs = 200 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await app.script(source).catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

const startSampler = `
  const name = arguments[0];
  window.__benchFrames ??= {};
  if (window.__benchFrames[name]) window.__benchFrames[name].on = false;
  const sampler = { times: [], on: true };
  window.__benchFrames[name] = sampler;
  const tick = () => {
    if (!sampler.on) return;
    sampler.times.push(performance.now());
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return performance.now();`;

// Gaps between the frames around [from, to] (page times; the whole run when
// absent): from the last frame at or before "from" to the first at or after
// "to", so that a stall across either end counts whole.
const stopSampler = `
  const [name, from, to] = arguments;
  const sampler = window.__benchFrames?.[name];
  if (!sampler) return null;
  sampler.on = false;
  const now = performance.now();
  const all = sampler.times;
  const lo = from ?? -Infinity;
  const hi = to ?? Infinity;
  let first = 0;
  while (first + 1 < all.length && all[first + 1] <= lo) first += 1;
  let last = all.length - 1;
  while (last - 1 >= first && all[last - 1] >= hi) last -= 1;
  const times = all.slice(first, last + 1);
  // A stall still under way when sampling stopped is a gap too.
  if (to === null && times.length > 0) times.push(now);
  const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
  return {
    frames: times.length,
    longest: gaps.length ? gaps[gaps.length - 1] : NaN,
    median: gaps.length ? gaps[gaps.length >> 1] : NaN,
    over100: gaps.filter((g) => g > 100).length,
    over250: gaps.filter((g) => g > 250).length,
    startedAt: all[0] ?? null,
  };`;

// Starts a requestAnimationFrame sampler in the page; returns it with
// startedAt (page time) and stop({ from, to }) → the frame-gap summary
// { frames, longest, median, over100, over250 } in ms. A gap is as long as
// the page went without painting a frame.
export async function frameSampler(app, name = "default") {
  const startedAt = await retried(() => app.script(startSampler, name));
  return {
    startedAt,
    stop: ({ from = null, to = null } = {}) => retried(() => app.script(stopSampler, name, from, to)),
  };
}

// A driver call that a busy page may fail a few times before it answers.
async function retried(call, tries = 20) {
  for (let i = 1; ; i += 1) {
    try {
      return await call();
    } catch (error) {
      if (i >= tries) throw error;
      await sleep(250);
    }
  }
}

// The frame gaps while the page sits idle for `ms`: the floor the job's gaps compare with.
export async function idleFrameGaps(app, ms = 2000) {
  const sampler = await frameSampler(app, "idle");
  await sleep(ms);
  return sampler.stop();
}

// ---- peers ----

// Runs a command to its end: wall time (ms) and peak resident size (KiB, GNU time).
export async function measureCommand(command, args, options = {}) {
  const memFile = path.join(os.tmpdir(), `vellomar-bench-mem-${process.pid}-${Date.now()}`);
  const start = process.hrtime.bigint();
  try {
    await run("/usr/bin/time", ["-f", "%M", "-o", memFile, command, ...args], { maxBuffer: 1 << 26, ...options });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    const peakKiB = Number(readFileSync(memFile, "utf8").trim().split("\n").at(-1)) || 0;
    return { ms, peakKiB };
  } finally {
    rmSync(memFile, { force: true });
  }
}

// The best time and the largest peak of `rounds` runs; `before` readies each.
export async function bestOfCommand(rounds, command, args, { before = () => {}, ...options } = {}) {
  let ms = Infinity;
  let peakKiB = 0;
  for (let i = 0; i < rounds; i += 1) {
    await before();
    const r = await measureCommand(command, args, options);
    ms = Math.min(ms, r.ms);
    peakKiB = Math.max(peakKiB, r.peakKiB);
  }
  return { ms, peakKiB };
}

// ---- printing ----

export const fmt = {
  ms: (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : "n/a"),
  s: (ms) => (Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : "n/a"),
  mb: (kib) => (Number.isFinite(kib) && kib > 0 ? `${(kib / 1024).toFixed(0)} MB` : "n/a"),
  ratio: (ours, peer) => (Number.isFinite(ours / peer) ? `${(ours / peer).toFixed(2)}×` : "n/a"),
};

// The frame-gap cells every window row prints: longest and median.
export const gapCells = (gaps) => [fmt.ms(gaps?.longest), fmt.ms(gaps?.median)];

// Prints rows (the first is the header) as a Markdown table, the first column
// left-aligned, the others right-aligned.
export function printTable(title, rows) {
  if (title) console.log(title);
  const text = rows.map((row) => row.map((c) => String(c ?? "")));
  const widths = text[0].map((_, i) => Math.max(...text.map((row) => (row[i] ?? "").length)));
  const line = (row) => `| ${widths.map((w, i) => (i === 0 ? (row[i] ?? "").padEnd(w) : (row[i] ?? "").padStart(w))).join(" | ")} |`;
  console.log(line(text[0]));
  console.log(`|${widths.map((w, i) => (i === 0 ? `:${"-".repeat(w + 1)}` : `${"-".repeat(w + 1)}:`)).join("|")}|`);
  for (const row of text.slice(1)) console.log(line(row));
}
