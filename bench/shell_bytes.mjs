// Whole-file bytes through the shell (the page's readFile/writeFile, served in
// the web process by the shell's extension) against cat, for one large file,
// with the longest the page went without painting a frame during each and
// the web process's peak. Prints a table.
//
//   node bench/shell_bytes.mjs [MEGABYTES]     (needs a display; see shell-bytes.sh)

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { randomFillSync } from "node:crypto";

import { startApp } from "../tests/e2e/harness.js";
import { resetWebPeak, webPeakKiB, webRssKiB } from "./window-metrics.mjs";

const megabytes = Number(process.argv[2] ?? 100);
const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-"));
const input = path.join(dir, "input.bin");
const output = path.join(dir, "output.bin");
const chunk = randomFillSync(Buffer.alloc(1 << 20));
writeFileSync(input, Buffer.concat(Array.from({ length: megabytes }, () => chunk)));

function time(fn) {
  const start = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const best = (runs) => Math.min(...runs);
const rounds = 3;
const catRead = best(Array.from({ length: rounds }, () => time(() => execFileSync("sh", ["-c", `cat "${input}" > /dev/null`]))));
const catToFile = best(Array.from({ length: rounds }, () => time(() => execFileSync("sh", ["-c", `cat "${input}" > "${output}"`]))));
const catWrite = best(
  Array.from({ length: rounds }, () => time(() => execFileSync("sh", ["-c", `cat "${input}" > "${output}" && sync "${output}"`]))),
);

const app = await startApp();
let shellRead, shellWrite, base64Read, readGap, writeGap, startKiB, peakKiB;
try {
  startKiB = webRssKiB(app);
  resetWebPeak(app);
  const measured = await app.driver.executeAsyncScript(
    `
    const [input, output, rounds, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
    const api = window.__VELLOMAR__;
    // The longest time between two painted frames since the last reset; a
    // frame after the call ends counts a stall across its end whole.
    let lastFrame = performance.now(), longest = 0;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - lastFrame);
      lastFrame = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const gapOf = async (call) => {
      await nextFrame();
      longest = 0;
      await call();
      await nextFrame();
      return longest;
    };
    (async () => {
      const out = { read: [], write: [], readGap: 0, writeGap: 0 };
      let bytes;
      for (let i = 0; i < rounds; i++) {
        let t;
        out.readGap = Math.max(out.readGap, await gapOf(async () => {
          t = performance.now();
          bytes = await api.readFile(input);
          out.read.push(performance.now() - t);
        }));
        out.writeGap = Math.max(out.writeGap, await gapOf(async () => {
          t = performance.now();
          await api.writeFile(output, bytes);
          out.write.push(performance.now() - t);
        }));
      }
      out.length = bytes.length;
      window.__benchBytes = bytes;
      done(out);
    })().catch((e) => done({ error: String(e) }));`,
    input,
    output,
    rounds,
  );
  if (measured.error) throw new Error(measured.error);
  // Before the base64 part below, whose strings are no part of the shell's.
  peakKiB = webPeakKiB(app);
  measured.base64 = await app.driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const bytes = window.__benchBytes;
    delete window.__benchBytes;
    (() => {
      const out = { base64: [] };
      // What a base64-in-JSON transport would add on top: decoding in the page.
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      const b64 = btoa(text);
      let t = performance.now();
      const bin = atob(b64);
      const back = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) back[i] = bin.charCodeAt(i);
      out.base64.push(performance.now() - t);
      done(out.base64);
    })();`,
  );
  if (measured.length !== megabytes << 20 || statSync(output).size !== megabytes << 20) throw new Error("size mismatch");
  readGap = measured.readGap;
  writeGap = measured.writeGap;
  shellRead = best(measured.read);
  shellWrite = best(measured.write);
  base64Read = measured.base64[0];
} finally {
  await app.quit();
  rmSync(dir, { recursive: true, force: true });
}

const row = (name, ms, base) => `${name.padEnd(34)} ${ms.toFixed(0).padStart(8)} ms ${(ms / base).toFixed(2).padStart(7)} x`;
console.log(`Whole-file bytes, ${megabytes} MB, best of ${rounds}`);
console.log(row("cat file > /dev/null", catRead, catRead));
console.log(row("page readFile", shellRead, catRead));
console.log(row("  base64 decode alone (for scale)", base64Read, catRead));
console.log(row("cat file > out (no sync)", catToFile, catRead));
console.log(row("cat file > out && sync", catWrite, catWrite));
console.log(row("page writeFile", shellWrite, catWrite));
console.log(`longest frame gap: ${readGap.toFixed(0)} ms in a readFile, ${writeGap.toFixed(0)} ms in a writeFile`);
console.log(`web process: ${Math.round(startKiB / 1024)} MB at the start, peak ${Math.round(peakKiB / 1024)} MB`);
