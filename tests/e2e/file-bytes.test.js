// Whole-file bytes served next to the page, in the web process: readFile and
// writeFile of the page, byte for byte, with the same refusals as the bridge.

import { test } from "./bounded-test.js";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { makeHome, removeHome, startApp } from "./harness.js";

test("readFile and writeFile in the web process: all byte values round-trip, refusals read as the bridge's", async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-bytes-"));
  const app = await startApp();
  try {
    const file = path.join(dir, "round trip.bin");
    const denied = path.join(app.home.data, "com.vellomar.desktop", "EBWebView", "data", "x");
    const result = await app.driver.executeAsyncScript(
      `
      const [file, denied, missing, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
      const api = window.__VELLOMAR__;
      const bytes = new Uint8Array(3 << 20).map((_, i) => (i * 7 + (i >> 8)) & 255);
      const refusal = (p) => p.then(() => "succeeded", (e) => e.message);
      (async () => {
        await api.writeFile(file, bytes);
        const back = await api.readFile(file);
        done({
          native: api.nativeFileBytes,
          exposed: typeof window.__vellomarFileBytes,
          same: back instanceof Uint8Array && back.length === bytes.length && back.every((b, i) => b === bytes[i]),
          forbiddenRead: await refusal(api.readFile(denied)),
          forbiddenWrite: await refusal(api.writeFile(denied, new Uint8Array(1))),
          missing: await refusal(api.readFile(missing)),
          badPath: await refusal(api.readFile(5)),
        });
      })().catch((e) => done(String(e)));`,
      file,
      denied,
      path.join(dir, "missing.pdf"),
    );
    assert.deepEqual(result, {
      native: true,
      exposed: "undefined",
      same: true,
      forbiddenRead: `forbidden path: ${denied}`,
      forbiddenWrite: `forbidden path: ${denied}`,
      missing: "No such file or directory (os error 2)",
      badPath: "invalid args `path` for command `fs.read_file`: invalid type: a number, expected a string",
    });
    const disk = readFileSync(file);
    assert.equal(disk.length, 3 << 20);
    for (const i of [0, 255, 256, 1 << 20, (3 << 20) - 1]) assert.equal(disk[i], (i * 7 + (i >> 8)) & 255);
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});

// The XDG folders as a user may spell them: reached through a link, with
// "/./" and a trailing "/". The web view's data must stay out of reach by
// the spelled path and by the real one, while the rest of the data folder
// stays open.
test("the web view's data folder is refused however the data folder is spelled", async () => {
  const base = makeHome();
  symlinkSync(".", path.join(base.root, "via"));
  const home = { ...base, data: `${base.root}/via/./data/` };
  const app = await startApp({ home });
  try {
    const realStore = path.join(base.data, "com.vellomar.desktop", "EBWebView", "data");
    mkdirSync(realStore, { recursive: true });
    writeFileSync(path.join(realStore, "secret.sqlite3"), "local storage");
    const spelledStore = `${home.data}com.vellomar.desktop/EBWebView/data`;
    const paths = {
      realRead: path.join(realStore, "secret.sqlite3"),
      spelledRead: `${spelledStore}/secret.sqlite3`,
      spelledWrite: `${spelledStore}/planted.txt`,
      open: `${home.data}com.vellomar.desktop/notes.bin`,
    };
    const result = await app.driver.executeAsyncScript(
      `
      const [p, done] = [arguments[0], arguments[arguments.length - 1]];
      const api = window.__VELLOMAR__;
      const outcome = (promise) => promise.then(() => "succeeded", (e) => e.message);
      (async () => done({
        realRead: await outcome(api.readFile(p.realRead)),
        spelledRead: await outcome(api.readFile(p.spelledRead)),
        spelledWrite: await outcome(api.writeFile(p.spelledWrite, new Uint8Array([1, 2, 3]))),
        open: await outcome(api.writeFile(p.open, new Uint8Array([4, 5]))),
      }))().catch((e) => done(String(e)));`,
      paths,
    );
    assert.deepEqual(result, {
      realRead: `forbidden path: ${paths.realRead}`,
      spelledRead: `forbidden path: ${paths.spelledRead}`,
      spelledWrite: `forbidden path: ${paths.spelledWrite}`,
      open: "succeeded",
    });
    assert.equal(existsSync(path.join(realStore, "planted.txt")), false);
    assert.deepEqual([...readFileSync(path.join(base.data, "com.vellomar.desktop", "notes.bin"))], [4, 5]);
  } finally {
    await app.quit();
    removeHome(base);
  }
});

// A device or a pipe would never end (or never begin): every whole-file
// read refuses them at once, the page's and the engine's.
test("whole-file reads refuse devices and pipes at once, also as the engine's input", async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-special-"));
  const app = await startApp();
  try {
    const pipe = path.join(dir, "pipe.pdf");
    execFileSync("mkfifo", [pipe]);
    const output = path.join(dir, "out.pdf");
    const result = await app.driver.executeAsyncScript(
      `
      const [pipe, output, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
      const api = window.__VELLOMAR__;
      const outcome = (promise) => promise.then(() => "succeeded", (e) => e.message);
      (async () => done({
        zero: await outcome(api.readFile("/dev/zero")),
        pipe: await outcome(api.readFile(pipe)),
        compressPipe: await outcome(api.invoke("compress_pdf", { input: pipe, output, level: "light" })),
        compressZero: await outcome(api.invoke("compress_pdf", { input: "/dev/zero", output, level: "light" })),
      }))().catch((e) => done(String(e)));`,
      pipe,
      output,
    );
    assert.deepEqual(result, {
      zero: "not a regular file: /dev/zero",
      pipe: `not a regular file: ${pipe}`,
      compressPipe: `not a regular file: ${pipe}`,
      compressZero: "not a regular file: /dev/zero",
    });
    assert.equal(existsSync(output), false);
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});
