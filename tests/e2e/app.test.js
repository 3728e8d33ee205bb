// The application starts: one window, the page from the application origin,
// page calls, storage between runs, foreign content kept out, a clean exit.

import { test } from "./bounded-test.js";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import {
  appEnv,
  buildDir,
  killProcessesOf,
  makeHome,
  processesOf,
  removeHome,
  sleep,
  startApp,
  stopProcess,
} from "./harness.js";

const run = promisify(execFile);
// The build's one version, which package.json must carry too.
const version = JSON.parse(readFileSync(new URL("../../package.json", import.meta.url), "utf8")).version;

function tempDir() {
  return mkdtempSync(path.join(os.tmpdir(), "vellomar-app-"));
}

test("one window titled Vellomar, 1040 × 700, centred, not below 760 × 520", async () => {
  const app = await startApp();
  try {
    const { driver } = app;
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.equal(await driver.getTitle(), "Vellomar");
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1040, 700]);
    // scripts/run-e2e.sh gives Xvfb a 1600 × 1000 screen.
    assert.deepEqual([rect.x, rect.y], [(1600 - 1040) / 2, (1000 - 700) / 2]);
    await driver.manage().window().setRect({ width: 400, height: 300 });
    const small = await driver.manage().window().getRect();
    assert.deepEqual([small.width, small.height], [760, 520]);
    await driver.manage().window().setRect({ width: 1500, height: 950 });
    const large = await driver.manage().window().getRect();
    assert.deepEqual([large.width, large.height], [1500, 950]);
  } finally {
    await app.quit();
  }
});

test("the page comes from the application origin with its script and styles", async () => {
  const app = await startApp();
  try {
    assert.equal(await app.driver.getCurrentUrl(), "app://localhost/index.html");
    const page = await app.script(`
      return {
        protocol: location.protocol,
        host: location.host,
        scripts: [...document.scripts].map((s) => s.src),
        sheets: document.styleSheets.length,
      };`);
    assert.equal(page.protocol, "app:");
    assert.equal(page.host, "localhost");
    assert.ok(page.scripts.some((s) => /^app:\/\/localhost\/assets\/index-.*\.js$/.test(s)), page.scripts.join());
    assert.ok(page.sheets >= 1);
    // Unknown paths find nothing, never another file.
    const status = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all(["/app-icon.svg", "/nope.html", "/assets/", "/index.html/"].map((p) =>
        fetch(p).then((r) => r.status + " " + r.headers.get("content-type"), (e) => "failed")))
        .then(done);`);
    assert.deepEqual(status, ["200 image/svg+xml", "404 text/plain; charset=utf-8", "404 text/plain; charset=utf-8", "404 text/plain; charset=utf-8"]);
  } finally {
    await app.quit();
  }
});

test("page calls: file_size, an unknown command, names the shell does not offer, the version", async () => {
  const dir = tempDir();
  const app = await startApp();
  try {
    const file = path.join(dir, "some file.pdf");
    writeFileSync(file, Buffer.alloc(12345, 7));
    assert.deepEqual(await app.invoke("file_size", { path: file }), { ok: true, value: 12345 });
    assert.deepEqual(await app.invoke("file_size", { path: path.join(dir, "missing.pdf") }), {
      ok: false,
      error: "No such file or directory (os error 2)",
    });
    assert.deepEqual(await app.invoke("file_size", { path: 5 }), {
      ok: false,
      error: "invalid args `path` for command `file_size`: invalid type: a number, expected a string",
    });
    assert.deepEqual(await app.invoke("is_store_install"), { ok: true, value: false });
    assert.deepEqual(await app.invoke("no_such_command"), { ok: false, error: "Command no_such_command not found" });
    assert.deepEqual(await app.invoke("FILE_SIZE", { path: file }), { ok: false, error: "Command FILE_SIZE not found" });
    for (const name of ["process.exit", "window.close", "window.set_size", "webview.close"])
      assert.deepEqual(await app.invoke(name, {}), { ok: false, error: `Command ${name} not allowed by ACL` });
    assert.equal(await app.script("return document.title.length > 0 && !!window.__VELLOMAR__"), true);  // still open
    assert.deepEqual(await app.invoke("app.version"), { ok: true, value: version });
    // The page's one way in is the shell's own script, which sends the key.
    assert.deepEqual(
      await app.script("return [typeof window.webkit?.messageHandlers?.vellomar, typeof window.__vellomarPageCall]"),
      ["undefined", "undefined"],
    );
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("whole files travel as bytes both ways; the web view's data folder is off limits", async () => {
  const dir = tempDir();
  const app = await startApp();
  try {
    const file = path.join(dir, "a&b+c%20#ł ?.bin");  // every character a URL treats specially
    const result = await app.driver.executeAsyncScript(
      `
      const [file, done] = [arguments[0], arguments[arguments.length - 1]];
      const api = window.__VELLOMAR__;
      const all = new Uint8Array(256 * 4).map((_, i) => i % 256);
      (async () => {
        const written = await api.writeFile(file, all);
        const read = await api.readFile(file);
        done({ written: written === undefined, same: read.length === all.length && read.every((b, i) => b === all[i]) });
      })().catch((e) => done(String(e)));`,
      file,
    );
    assert.deepEqual(result, { written: true, same: true });
    assert.equal(readFileSync(file).length, 1024);
    assert.equal(readFileSync(file)[255], 255);

    const denied = path.join(app.home.data, "com.vellomar.desktop", "EBWebView", "data", "x");
    const refusals = await app.driver.executeAsyncScript(
      `
      const [denied, parent, file, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
      const api = window.__VELLOMAR__;
      const text = (p) => p.then(() => "succeeded", (e) => e.message);
      Promise.all([
        text(api.writeFile(denied, new Uint8Array(1))),
        text(api.readFile(parent)),
        text(api.invoke("fs.remove", { path: parent })),
        text(api.invoke("fs.read_file", { path: parent })),
        // The program's own command that writes files meets the same rule.
        text(api.invoke("compress_pdf", { input: file, output: denied, level: "light" })),
        // The bytes travel in the web process only: the application origin serves no bytes.
        fetch("/__vellomar/bytes/fs.read_file?args=" + encodeURIComponent(JSON.stringify({ path: parent }))).then((r) => r.status),
      ]).then(done);`,
      denied,
      `${dir}/../etc/passwd`,
      file,
    );
    assert.deepEqual(refusals, [
      `forbidden path: ${denied}`,
      "cannot traverse directory, rewrite the path without the use of `../`",
      "Command fs.remove not allowed by ACL",
      "fs.read_file carries whole-file bytes: call it through readFile/writeFile of shell.js",
      `forbidden path: ${denied}`,
      404,
    ]);
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the page's language follows the system's", async () => {
  const app = await startApp({ env: { LANGUAGE: "pl_PL", LANG: "pl_PL.UTF-8" } });
  try {
    assert.equal(await app.script("return navigator.language"), "pl-PL");
  } finally {
    await app.quit();
  }
});

test("localStorage survives a restart", async () => {
  const home = makeHome();
  try {
    const first = await startApp({ home });
    await first.script(`localStorage.setItem("lang", "pl"); localStorage.setItem("probe", "kept");`);
    await first.quit();
    const second = await startApp({ home });
    try {
      assert.deepEqual(await second.script(`return [localStorage.getItem("lang"), localStorage.getItem("probe")]`), ["pl", "kept"]);
    } finally {
      await second.quit();
    }
  } finally {
    removeHome(home);
  }
});

test("a foreign page or frame never loads, so it cannot call", async () => {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.setHeader("content-type", "text/html");
    res.end(`<script>window.webkit.messageHandlers.vellomar.postMessage({name: "file_size", args: {path: "/"}})</script>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const foreign = `http://127.0.0.1:${server.address().port}/`;
  const app = await startApp();
  try {
    await app.script(
      `const f = document.createElement("iframe"); f.id = "probe"; f.src = arguments[0] + "frame"; document.body.append(f);`,
      foreign,
    );
    await sleep(1500);
    assert.equal(await app.script(`return document.getElementById("probe").contentWindow.location.href`), "about:blank");
    await app.script(`location.href = arguments[0] + "top";`, foreign);
    await sleep(1500);
    assert.equal(await app.driver.getCurrentUrl(), "app://localhost/index.html");
    assert.deepEqual(hits, []);
    // The page is still ours and still answered.
    assert.deepEqual(await app.invoke("app.version"), { ok: true, value: version });
  } finally {
    await app.quit();
    server.close();
  }
});

test("closing the window ends the process with exit code 0", async () => {
  const home = makeHome();
  const child = spawn(path.join(buildDir(), "vellomar"), [], { env: appEnv(home), stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  try {
    const { stdout } = await run("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(child.pid), "--name", "^Vellomar$"], {
      timeout: 20000,
    });
    const windows = stdout.trim().split("\n");
    assert.equal(windows.length, 1, stdout);
    // The context thread lived during start-up only.
    const threads = readdirSync(`/proc/${child.pid}/task`).map((t) =>
      readFileSync(`/proc/${child.pid}/task/${t}/comm`, "utf8").trim(),
    );
    assert.ok(!threads.includes("ctx-generate"), threads.join());
    await sleep(500);
    await run(path.join(buildDir(), "tests/e2e/tools/close_window"), [windows[0]]);
    const outcome = await Promise.race([exited, sleep(10000).then(() => "still running")]);
    assert.deepEqual(outcome, { code: 0, signal: null }, stderr);
    // Nothing of the program outlives the loop: its web processes end with it.
    for (let i = 0; i < 50 && processesOf(home).length > 0; i++) await sleep(100);
    assert.deepEqual(processesOf(home), []);
  } finally {
    await stopProcess(child);
    await killProcessesOf(home);
    removeHome(home);
  }
});
