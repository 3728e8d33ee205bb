// Opens overtaken by a later one in the real window. A large file dropped and
// a small one dropped while the large one is still read (the read gate holds
// it until the small one is shown): the overtaken open ends then and holds
// nothing, so five of them in a row in Sign keep the web process's memory
// bounded, during and after, as do five overtaken once read whole; and one
// that fails (encrypted, damaged) says nothing while the small file is shown.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "./bounded-test.js";

import { pdfText } from "../fixtures/pdf.js";
import { sleep, startApp, waitFor } from "./harness.js";
import {
  dropFiles,
  gateRead,
  openTool,
  readGateEnv,
  readyDrop,
  recordToasts,
  releaseReadGates,
  resetWebProcessPeak,
  waitForScript,
  watchRead,
  webProcesses,
  webProcessKiB,
  writeLargePdf,
  writePdf,
} from "./web-fixtures.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-overtaken-"));
const at = (name) => path.join(files, name);
// The large files' reads are held by the read gate while the small file is
// dropped, so their size only has to make a read that went on to the end
// plain in the web process's memory. The data is a hole in the file, so it
// costs no disk.
const largeMegabytes = 600;
const mebibyte = 1024;
const gate = () => readGateEnv(at("gate"));

let app;

before(async () => {
  writeLargePdf(at("gated-large.pdf"), { label: "L", megabytes: largeMegabytes });
  // Damaged, and overtaken while the shell reads it.
  writeLargePdf(at("gated-damaged-large.pdf"), { label: "D", megabytes: largeMegabytes, cut: true });
  // A hundred thousand pages: the check that refuses them takes seconds even on
  // a quiet machine (twenty thousand were refused within 300 ms), and
  // they are overtaken while it runs; one as encrypted, one as damaged.
  writePdf(at("locked.pdf"), { pages: 100000, filler: 20, label: "E", trailer: "/Encrypt 99 0 R " });
  const whole = pdfText({ pages: 100000, filler: 20, label: "D" });
  writeFileSync(at("damaged.pdf"), whole.slice(0, whole.lastIndexOf("/MediaBox")), "latin1");
  app = await startApp({ env: gate() });
  await recordToasts(app);
});

after(async () => {
  releaseReadGates();
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

const shows = (name) => `return document.querySelector(".file-name")?.textContent === ${JSON.stringify(name)}`;

// Drops `first`, then `second`: with `whileRead` while the shell's read of
// `first` is held by the read gate, which lets it go once `second` is shown
// (so the second open has overtaken it by then); with `readWhole` once the
// shell has read `first` whole; else `afterMs` later. Answers the read of
// `first`, to be waited for.
async function overtake(first, second, { whileRead = true, readWhole = false, afterMs = 0 } = {}) {
  const held = whileRead ? gateRead(app, first) : null;
  try {
    const drop = await readyDrop([second]);
    let read;
    try {
      read = watchRead(app, first);
      await dropFiles([first]);
      if (held) await held.held;
      else if (readWhole) await waitFor(() => read.ended, "the shell to read the first file whole", 120000);
      else await sleep(afterMs);
      await drop.drop();
    } finally {
      await drop.stop();
    }
    await waitForScript(app, shows(path.basename(second)), { timeoutMs: 60000, what: path.basename(second) });
    return read;
  } finally {
    held?.release();
  }
}

describe("an overtaken failing open says nothing", () => {
  // The failing file, and whether it is overtaken while the shell reads it
  // (else while its check runs, just after the read).
  const cases = ["organize", "split", "sign"].flatMap((tool) => [
    { tool, file: "gated-damaged-large.pdf", whileRead: true },
    { tool, file: "locked.pdf", whileRead: false },
    { tool, file: "damaged.pdf", whileRead: false },
  ]);
  for (const { tool, file, whileRead } of cases) {
    test(`${tool}: ${file} overtaken by a good file ${whileRead ? "while it is read" : "while it is checked"}`, () =>
      failingOvertaken(tool, file, whileRead));
  }

  async function failingOvertaken(tool, file, whileRead) {
    const good = `good-${tool}-${path.basename(file, ".pdf")}.pdf`;
    writePdf(at(good), { pages: 2, label: "G" });
    await openTool(app, tool);
    await app.script("window.toastLog = []");
    const read = await overtake(at(file), at(good), { whileRead, afterMs: 300 });
    if (whileRead) await waitFor(() => read.ended, "the shell to finish reading the failing file", 120000);
    // Time for the failing file's check to end and for any toast it would show.
    await sleep(4000);
    assert.equal(await app.script(shows(good)), true);
    assert.deepEqual(await app.script("return window.toastLog.filter((t) => !t.classes.includes('hidden')).map((t) => t.text)"), []);
  }
});

describe("overtaken large opens in Sign", () => {
  // The web process's resident size from now on: `before`, and `end()`, which
  // stops the samples and answers the peak since.
  function watchMemory() {
    const web = webProcesses(app);
    const before = webProcessKiB(app, web).rss;
    const peakReset = resetWebProcessPeak(app);
    let peak = before;
    const sampler = setInterval(() => {
      peak = Math.max(peak, webProcessKiB(app, web).rss);
    }, 20);
    sampler.unref();
    return {
      before,
      now: () => webProcessKiB(app, web).rss,
      end() {
        clearInterval(sampler);
        // The kernel's peak since the reset catches what the samples missed.
        return peakReset ? Math.max(peak, webProcessKiB(app, web).peak) : peak;
      },
    };
  }

  // A window of its own, Sign open on a small file: what the tests before
  // left in the web process is not this test's.
  async function freshSign() {
    await app.quit();
    app = await startApp({ env: gate() });
    await recordToasts(app);
    await openTool(app, "sign");
    writePdf(at("start.pdf"), { pages: 2, label: "S" });
    await dropFiles([at("start.pdf")]);
    await waitForScript(app, shows("start.pdf"), { timeoutMs: 30000 });
    await sleep(3000);
  }

  async function heldAMinuteAfter(t, memory, peak) {
    await sleep(60000);
    const held = memory.now() - memory.before;
    t.diagnostic(`web process: ${Math.round(memory.before / mebibyte)} MB before, peak ${Math.round(peak / mebibyte)} MB, ${Math.round(held / mebibyte)} MB more a minute after`);
    assert.ok(held <= 400 * mebibyte, `a minute after the last, the web process holds ${Math.round(held / mebibyte)} MB more than before`);
  }

  test("five 600 MB files, each overtaken while it is read: the web process stays bounded, and lets go", async (t) => {
    await freshSign();
    const memory = watchMemory();
    let peak = memory.before;
    let lastRead = null;
    try {
      for (let round = 1; round <= 5; round += 1) {
        const small = `small-${round}.pdf`;
        writePdf(at(small), { pages: 2, label: String(round) });
        const read = await overtake(at("gated-large.pdf"), at(small));
        await waitFor(() => read.ended, "the shell to finish reading the large file", 120000);
        lastRead = read;
      }
    } finally {
      peak = memory.end();
    }
    assert.ok(lastRead.ended);
    // One open's array can be resident whole for a moment even when its read
    // stopped at once (here, in one round of the five, the peak rose by some
    // 600 MB); the overtaken reads stopped and let go of theirs, so never are
    // two of them held at once.
    const grown = peak - memory.before;
    assert.ok(grown < 2 * largeMegabytes * mebibyte, `the web process peaked at ${Math.round(peak / mebibyte)} MB, ${Math.round(grown / mebibyte)} MB above its start`);
    await heldAMinuteAfter(t, memory, peak);
    assert.equal(await app.script(shows("small-5.pdf")), true);
    assert.equal(await app.script('return document.querySelectorAll(".sign-page").length'), 2);
  });

  // Read whole before the small file is dropped: the page holds the file's
  // bytes by then, and it is being checked, opened by PDF.js and drawn when
  // it is overtaken. Every document that reads it must let go as well: a
  // buffer of the file's length in each of them became resident once
  // memory freed by the round before was reused (7.3 GB at the peak). On a
  // quiet machine the large file may at times be shown before the drop
  // lands; it is then replaced, which lets go of it in the same way.
  test("five 600 MB files, each overtaken once it was read whole: the web process stays bounded, and lets go", async (t) => {
    writeLargePdf(at("read-whole.pdf"), { label: "W", megabytes: largeMegabytes, pages: 3000 });
    await freshSign();
    const memory = watchMemory();
    let peak = memory.before;
    try {
      for (let round = 1; round <= 5; round += 1) {
        const small = `follower-${round}.pdf`;
        writePdf(at(small), { pages: 2, label: String(round) });
        const read = await overtake(at("read-whole.pdf"), at(small), { whileRead: false, readWhole: true });
        assert.ok(read.ended);
      }
    } finally {
      peak = memory.end();
    }
    assert.ok(peak <= 2.5 * mebibyte * mebibyte, `the web process peaked at ${Math.round(peak / mebibyte)} MB`);
    await heldAMinuteAfter(t, memory, peak);
    assert.equal(await app.script(shows("follower-5.pdf")), true);
    assert.equal(await app.script('return document.querySelectorAll(".sign-page").length'), 2);
  });
});
