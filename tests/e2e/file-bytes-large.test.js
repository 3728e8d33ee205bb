// Large whole-file bytes in the web process: a read stopped by its signal
// lets go of what it read, an array read whole is given back at once when the
// page releases it (and nothing else is), a file that grows while it is read is read whole
// as it is then, and a write copied in slices keeps the target whole when the
// page resizes its buffer meanwhile. The large files are holes: no disk.

import assert from "node:assert/strict";
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "./bounded-test.js";

import { startApp, waitFor } from "./harness.js";
import { gateRead, readGateEnv, releaseReadGates, watchRead, webProcesses, webProcessKiB } from "./web-fixtures.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-large-bytes-"));
const at = (name) => path.join(files, name);
const mebibyte = 1 << 20;
const largeBytes = 600 * mebibyte;

// A file of `size` bytes, all a hole but `last` as its final byte; `grow`
// lengthens an existing file in place, never cutting it first.
function writeSparse(file, size, last, { grow = false } = {}) {
  const fd = openSync(file, grow ? "r+" : "w");
  ftruncateSync(fd, size);
  writeSync(fd, Buffer.from([last]), 0, 1, size - 1);
  closeSync(fd);
}

let app;

before(async () => {
  // The reads that must still be going when the test acts are held by the
  // read gate: no machine reads them whole too fast.
  app = await startApp({ env: readGateEnv(at("gate")) });
});

after(async () => {
  releaseReadGates();
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

// Starts `readFile(file, options)` in the page; the outcome lands in
// `window.readOutcome`: { length, last } or { error }.
function startRead(file, { withSignal = false } = {}) {
  return app.script(
    `const [file, withSignal] = arguments;
     window.readOutcome = null;
     window.readStop = new AbortController();
     window.__VELLOMAR__.readFile(file, withSignal ? { signal: window.readStop.signal } : undefined).then(
       (bytes) => (window.readOutcome = { length: bytes.length, last: bytes[bytes.length - 1] }),
       (e) => (window.readOutcome = { error: e.message }));`,
    file,
    withSignal,
  );
}

const outcome = async () => {
  await waitFor(() => app.script("return window.readOutcome !== null"), "the read's outcome", 120000);
  return app.script("return window.readOutcome");
};

test("a read stopped by its signal rejects and lets go of what it read; the next read is whole", async () => {
  const stopped = at("gated-stopped.bin");
  writeSparse(stopped, largeBytes, 1);
  writeFileSync(at("small.bin"), Buffer.from([1, 2, 3]));
  const web = webProcesses(app);
  const before = webProcessKiB(app, web).rss;
  const read = watchRead(app, stopped);
  const gate = gateRead(app, stopped);
  try {
    await startRead(stopped, { withSignal: true });
    // The stop lands while the read has certainly not got far.
    await gate.held;
    await app.script("window.readStop.abort()");
  } finally {
    gate.release();
  }
  assert.deepEqual(await outcome(), { error: "the read was stopped" });
  await waitFor(() => read.ended, "the shell to stop reading", 30000);
  // A read that went on to the end would have made all 600 MB resident.
  const grown = (webProcessKiB(app, web).rss - before) * 1024;
  assert.ok(grown < largeBytes / 2, `the web process grew by ${Math.round(grown / mebibyte)} MB`);
  const refusedAtOnce = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__VELLOMAR__.readFile(arguments[0], { signal: AbortSignal.abort() }).then(() => done("read"), (e) => done(e.message));`,
    at("small.bin"),
  );
  assert.equal(refusedAtOnce, "the read was stopped");
  await startRead(at("small.bin"), { withSignal: true });
  assert.deepEqual(await outcome(), { length: 3, last: 3 });
});

// A file of `size` bytes, a hole but for the given bytes at their offsets.
function writeMarked(file, size, marks) {
  const fd = openSync(file, "w");
  ftruncateSync(fd, size);
  for (const [offset, value] of marks) writeSync(fd, Buffer.from([value]), 0, 1, offset);
  closeSync(fd);
}

test("a read array released gives its memory back at once; anything else the page passes is refused and harmless", async () => {
  const marks = [[0, 9], [largeBytes / 2 + 5, 7], [largeBytes - 1, 3]];
  writeMarked(at("released.bin"), largeBytes, marks);
  const kept = 64 * mebibyte;
  const keptMarks = [[0, 4], [kept / 2 + 1, 5], [kept - 1, 6]];
  writeMarked(at("kept.bin"), kept, keptMarks);
  const web = webProcesses(app);
  const before = webProcessKiB(app, web).rss;
  const read = await app.driver.executeAsyncScript(
    `const [file, keptFile, done] = arguments;
     const api = window.__VELLOMAR__;
     Promise.all([api.readFile(file), api.readFile(keptFile)]).then(
       ([bytes, kept]) => { window.released = bytes; window.kept = kept; done(bytes.length); },
       (e) => done(e.message));`,
    at("released.bin"),
    at("kept.bin"),
  );
  assert.equal(read, largeBytes);
  const held = (webProcessKiB(app, web).rss - before) * 1024;
  assert.ok(held > largeBytes * 0.8, `the read made ${Math.round(held / mebibyte)} MB resident`);
  const byteAt = (name, offsets) => app.script(`return arguments[0].map((i) => window.${name}[i])`, offsets);
  assert.deepEqual(await byteAt("released", marks.map(([i]) => i)), marks.map(([, v]) => v));

  // What a hostile page could pass instead: none is the array a read handed
  // out, so none is given back, and the read array keeps its bytes.
  const refused = await app.script(
    `const api = window.__VELLOMAR__;
     const kept = window.kept;
     const lookAlike = { buffer: kept.buffer, byteLength: kept.byteLength, byteOffset: 0, length: kept.length };
     const offered = {
       subarray: kept.subarray(4096),
       headView: kept.subarray(0, kept.length - 4096),
       sameBuffer: new Uint8Array(kept.buffer),
       wordView: new Uint32Array(kept.buffer),
       buffer: kept.buffer,
       dataView: new DataView(kept.buffer),
       copy: kept.slice(),
       ownArray: new Uint8Array(kept.length),
       lookAlike,
       number: 1,
       text: "kept",
       none: undefined,
       nothing: null,
     };
     const answers = {};
     for (const [name, value] of Object.entries(offered)) answers[name] = api.releaseFileBytes(value);
     answers.noArgument = api.releaseFileBytes();
     return answers;`,
  );
  for (const [name, answer] of Object.entries(refused)) assert.equal(answer, false, `releasing ${name}`);
  assert.deepEqual(await byteAt("kept", keptMarks.map(([i]) => i)), keptMarks.map(([, v]) => v));

  assert.equal(await app.script("return window.__VELLOMAR__.releaseFileBytes(window.released)"), true);
  const after = webProcessKiB(app, web).rss;
  const left = (after - before) * 1024;
  assert.ok(left < largeBytes / 4, `after the release the web process still holds ${Math.round(left / mebibyte)} MB more`);
  // Its whole pages read as zeros now.
  assert.equal((await byteAt("released", [largeBytes / 2 + 5]))[0], 0);
  // Released once, it is no longer the shell's to give back.
  assert.equal(await app.script("return window.__VELLOMAR__.releaseFileBytes(window.released)"), false);
  // The other array is untouched and still the shell's.
  assert.deepEqual(await byteAt("kept", keptMarks.map(([i]) => i)), keptMarks.map(([, v]) => v));
  assert.equal(await app.script("const k = window.kept; window.kept = null; return window.__VELLOMAR__.releaseFileBytes(k)"), true);
  await app.script("window.released = null");

  // A read array the page dropped, and arrays of its size made after it,
  // which the engine may place where it was once it is collected: none of
  // them is the shell's.
  const stale = await app.driver.executeAsyncScript(
    `const [file, done] = arguments;
     const api = window.__VELLOMAR__;
     api.readFile(file).then((bytes) => {
       const length = bytes.length;
       bytes = null;
       const answers = [];
       for (let i = 0; i < 8; i += 1) {
         const made = new Uint8Array(length);
         made[0] = 1;
         answers.push(api.releaseFileBytes(made), made[0]);
       }
       done(answers);
     }, (e) => done(e.message));`,
    at("kept.bin"),
  );
  assert.deepEqual(stale, Array.from({ length: 8 }, () => [false, 1]).flat());
});

test("a file that grows while it is read is read whole as it is once it stopped growing", async () => {
  const file = at("gated-growing.bin");
  writeSparse(file, largeBytes, 1);
  const gate = gateRead(app, file);
  try {
    await startRead(file);
    // Measured and opened at its first size, its first read held: it grows
    // while it is read.
    await gate.held;
    writeSparse(file, largeBytes + mebibyte, 2, { grow: true });
  } finally {
    gate.release();
  }
  assert.deepEqual(await outcome(), { length: largeBytes + mebibyte, last: 2 });
});

test("a write copied in slices: whole when the page keeps its buffer, refused and harmless when it shrinks it", async () => {
  const kept = at("kept.bin");
  const shrunk = at("shrunk.bin");
  const moved = at("moved.bin");
  for (const file of [kept, shrunk, moved]) writeFileSync(file, "old");
  const size = 64 * mebibyte;
  // The buffer that shrinks must still be copied when the call returns: the
  // first slice copies for some 30 ms, so it is large enough that no machine
  // copies it in one (a gigabyte to fresh pages takes far longer). It is
  // left zero, untouched, so it costs the page no memory of its own.
  const shrinkingSize = 1024 * mebibyte;
  const result = await app.driver.executeAsyncScript(
    `const [kept, shrunk, moved, size, shrinkingSize, done] = arguments;
     const api = window.__VELLOMAR__;
     const outcome = (p) => p.then(() => "written", (e) => e.message);
     (async () => {
       const whole = new Uint8Array(size).map((_, i) => (i * 13 + (i >> 16)) & 255);
       const keptWrite = outcome(api.writeFile(kept, whole));
       const resizable = new Uint8Array(new ArrayBuffer(shrinkingSize, { maxByteLength: 2 * shrinkingSize }));
       const shrunkWrite = outcome(api.writeFile(shrunk, resizable));
       resizable.buffer.resize(shrinkingSize / 2);
       const transferred = new Uint8Array(size).fill(6);
       const movedWrite = outcome(api.writeFile(moved, transferred));
       let transfer = "transferred";
       try {
         new MessageChannel().port1.postMessage(transferred.buffer, [transferred.buffer]);
       } catch (e) {
         transfer = e.name;
       }
       done({ kept: await keptWrite, shrunk: await shrunkWrite, moved: await movedWrite, transfer });
     })().catch((e) => done(String(e)));`,
    kept,
    shrunk,
    moved,
    size,
    shrinkingSize,
  );
  assert.equal(result.kept, "written");
  const disk = readFileSync(kept);
  assert.equal(disk.length, size);
  for (const i of [0, 1, 65535, 65536, size / 2 + 7, size - 1]) assert.equal(disk[i], (i * 13 + (i >> 16)) & 255, `byte ${i}`);
  assert.equal(result.shrunk, "the bytes to write were detached or resized while they were written: the file was left as it was");
  assert.equal(readFileSync(shrunk, "latin1"), "old");
  // JavaScriptCore refuses to transfer a buffer whose bytes the shell took;
  // should it ever let one go, the write must fail and leave the file.
  if (result.transfer === "transferred") {
    assert.equal(readFileSync(moved, "latin1"), "old");
  } else {
    assert.equal(result.moved, "written");
    assert.ok(readFileSync(moved).equals(Buffer.alloc(size, 6)));
  }
});
