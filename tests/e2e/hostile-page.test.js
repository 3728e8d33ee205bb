// The page treated as hostile: what its script can do with the shell and the
// network. Calls from any frame but the main one are refused; calls nested
// without bound are refused before they can hurt; nothing leaves the machine;
// and when the web process dies the page comes back.

import { test, before, after } from "./bounded-test.js";
import assert from "node:assert/strict";
import http from "node:http";
import { readFileSync } from "node:fs";

import { spawn } from "node:child_process";
import path from "node:path";

import { startApp, processesOf, sleep, makeHome, removeHome, appEnv, buildDir, stopProcess, killProcessesOf, waitFor } from "./harness.js";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.quit();
});

// Runs `body` (async, in the page) and hands back what it returns.
const inPage = (body, ...args) =>
  app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...[...arguments].slice(0, -1)).then(done, (e) => done("threw " + e));`,
    ...args,
  );

test("a frame inside the page is refused with the ACL text, whatever key it holds", async () => {
  const result = await inPage(`
    const key = "0123456789abcdef".repeat(4);
    // A sandboxed srcdoc frame (origin "null") and a same-origin one: each
    // finds the web process's entry for its own frame and tries it.
    const inFrame = (key) => {
      const post = window.__vellomarPageCall;
      const seen = [typeof window.webkit?.messageHandlers?.vellomar, typeof window.__VELLOMAR__, typeof window.__vellomarFileBytes];
      const call = (name, args) => new Promise((resolve) =>
        post(JSON.stringify({ key, name, args }), (error, value) => resolve(error ?? "answered " + value)));
      (async () => {
        const first = await call("file_size", { path: "/" });
        const second = await call("dialog.message", { message: "x" });
        parent.postMessage({ seen, first, second }, "*");
      })().catch((e) => parent.postMessage({ seen, failed: String(e) }, "*"));
    };
    const probe = (sandbox) => new Promise((resolve) => {
      const frame = document.createElement("iframe");
      if (sandbox) frame.sandbox = "allow-scripts";
      frame.srcdoc = "<script>(" + inFrame + ")(" + JSON.stringify(key) + ")<\/script>";
      addEventListener("message", function on(event) {
        if (event.source !== frame.contentWindow) return;
        removeEventListener("message", on);
        frame.remove();
        resolve(event.data);
      });
      document.body.append(frame);
    });
    return [await probe(true), await probe(false)];
  `);
  const refused = {
    seen: ["undefined", "undefined", "undefined"],
    first: "Command file_size not allowed by ACL",
    second: "Command dialog.message not allowed by ACL",
  };
  assert.deepEqual(result, [refused, refused]);
  // The main frame is still answered.
  assert.equal((await app.invoke("app.version")).ok, true);
});

test("arguments nested 100,000 deep are refused with a clear text and the application lives on", async () => {
  const result = await inPage(`
    let deep = [];
    for (let i = 0; i < 100000; i++) deep = [deep];
    const shallow = [[[["ok"]]]];
    const answer = (p) => p.then((v) => "answered " + JSON.stringify(v), (e) => e.message);
    return [await answer(window.__VELLOMAR__.invoke("file_size", { path: deep })),
            await answer(window.__VELLOMAR__.invoke("file_size", { path: shallow }))];
  `);
  assert.equal(result[0], "page call refused: its arguments are nested deeper than 256 levels");
  assert.equal(result[1], "invalid args `path` for command `file_size`: invalid type: an array, expected a string");
  assert.deepEqual(await app.invoke("is_store_install"), { ok: true, value: false });
});

test("nothing the page asks for leaves the machine: fetch, images, beacons, scripts, sockets, workers", async () => {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(`${req.method} ${req.url}`);
    res.setHeader("access-control-allow-origin", "*");
    res.end("x");
  });
  server.on("upgrade", (req, socket) => {
    hits.push(`upgrade ${req.url}`);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `127.0.0.1:${server.address().port}`;
  try {
    const outcome = await inPage(`
      const [base] = args;
      const settled = (p) => Promise.race([p.then(() => "went", () => "refused"), new Promise((r) => setTimeout(() => r("pending"), 4000))]);
      const image = (src) => new Promise((resolve) => { const i = new Image(); i.onload = () => resolve("went"); i.onerror = () => resolve("refused"); i.src = src; });
      const socket = () => new Promise((resolve) => {
        const ws = new WebSocket("ws://" + base + "/socket");
        ws.onopen = () => resolve("went");
        ws.onerror = ws.onclose = () => resolve("refused");
      });
      const script = () => new Promise((resolve) => {
        const s = document.createElement("script");
        s.onload = () => resolve("went"); s.onerror = () => resolve("refused");
        s.src = "http://" + base + "/script.js"; document.head.append(s);
      });
      const events = () => new Promise((resolve) => {
        const source = new EventSource("http://" + base + "/events");
        source.onopen = () => { source.close(); resolve("went"); };
        source.onerror = () => { source.close(); resolve("refused"); };
      });
      const worker = () => new Promise((resolve) => {
        const source = "fetch('http://" + base + "/worker').then(() => postMessage('went'), () => postMessage('refused'))";
        const w = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
        w.onmessage = (event) => { w.terminate(); resolve(event.data); };
        w.onerror = () => resolve("worker failed");
      });
      const own = await fetch(URL.createObjectURL(new Blob(["mine"]))).then((r) => r.text());
      const data = await fetch("data:text/plain,here").then((r) => r.text());
      return {
        fetch: await settled(fetch("http://" + base + "/fetch")),
        noCors: await settled(fetch("http://" + base + "/no-cors", { mode: "no-cors" })),
        xhr: await new Promise((resolve) => { const x = new XMLHttpRequest(); x.open("GET", "http://" + base + "/xhr"); x.onload = () => resolve("went"); x.onerror = () => resolve("refused"); x.send(); }),
        image: await image("http://" + base + "/image.png"),
        beacon: navigator.sendBeacon("http://" + base + "/beacon", "data") ? "queued" : "refused",
        socket: await socket(),
        script: await script(),
        events: await events(),
        worker: await worker(),
        own, data,
      };
    `, base);
    // The beacon may be queued; it must still never arrive. Give everything time to arrive.
    await sleep(2000);
    assert.deepEqual(hits, []);
    assert.equal(outcome.own, "mine");
    assert.equal(outcome.data, "here");
    for (const kind of ["fetch", "noCors", "xhr", "image", "socket", "script", "events", "worker"])
      assert.equal(outcome[kind], "refused", `${kind}: ${JSON.stringify(outcome)}`);
  } finally {
    server.close();
  }
});

// The plain application, watched from outside: the driver's session does not
// survive its page's process.
test("when the web process dies the page is loaded again, and a second death soon after is told", async () => {
  const home = makeHome();
  const child = spawn(path.join(buildDir(), "vellomar"), [], { env: appEnv(home), stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  // Web processes that are up: the shell's extension is loaded into them
  // (one killed while it starts would take WebKit's UI side with it).
  const webProcesses = () =>
    processesOf(home).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "latin1").includes("WebKitWebProcess") &&
          readFileSync(`/proc/${pid}/maps`, "latin1").includes("libvellomar_webext.so");
      } catch {
        return false;
      }
    });
  // A failure shows what the application said meanwhile.
  const waitForApp = (check, what) =>
    waitFor(check, what).catch((error) => {
      throw new Error(`${error.message}; stderr: ${stderr}`);
    });
  try {
    const [first] = await waitForApp(() => (webProcesses().length ? webProcesses() : null), "a web process");
    process.kill(first, "SIGKILL");
    await waitForApp(() => /reloading the page/.test(stderr), "the page to be loaded again");
    const [second] = await waitForApp(() => {
      const others = webProcesses().filter((p) => p !== first);
      return others.length ? others : null;
    }, "a new web process");
    assert.equal(child.exitCode, null, "the application ended");
    process.kill(second, "SIGKILL");
    await waitForApp(() => /not reloading again so soon/.test(stderr), "the second end to be told");
    await sleep(500);
    assert.equal(child.exitCode, null, "the application ended");
  } finally {
    await stopProcess(child);
    await killProcessesOf(home);
    removeHome(home);
  }
});
