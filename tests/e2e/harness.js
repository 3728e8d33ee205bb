// End-to-end harness: the real application, driven through WebKitWebDriver.
//
//   const app = await startApp();           // fresh XDG homes, window ready
//   const size = await app.invoke("file_size", { path });   // { ok, value } | { ok: false, error }
//   await app.script("return document.title");              // executeScript
//   await app.quit();                       // ends the session, the driver and the app
//
// startApp({ home, env, binary, args, driverPrefix }):
//   home    reuse the XDG homes of an earlier run (a restart test); by default
//           each run gets new data, config and cache folders, removed on quit
//   env     extra environment for the application
//   binary  defaults to $VELLOMAR_BUILD_DIR/vellomar-automation
//   driverPrefix  a command that runs the driver (and so the app), e.g. in a
//           mount namespace: [command, ...args], the driver's command line follows
// The returned object: driver (a selenium WebDriver), home (its folders),
// env (the application's environment), invoke(name, args), script(src, ...args),
// text(selector), quit().
//
// Other helpers: makeHome(), removeHome(home), appEnv(home), buildDir(), processesOf(home),
// processRunning(home, exe), killProcessesOf(home), stopProcess(child), sleep(ms), waitFor(check, what, timeoutMs).
// scripts/run-e2e.sh provides Xvfb and a private D-Bus session.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, readdirSync, readFileSync, readlinkSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export function buildDir() {
  return process.env.VELLOMAR_BUILD_DIR ?? path.join(repoRoot, "build");
}

export function makeHome() {
  const root = mkdtempSync(path.join(os.tmpdir(), "vellomar-e2e-"));
  const home = { root, data: path.join(root, "data"), config: path.join(root, "config"), cache: path.join(root, "cache") };
  for (const dir of [home.data, home.config, home.cache]) mkdirSync(dir, { recursive: true });
  return home;
}

export function removeHome(home) {
  // Web processes may still be flushing caches for a moment.
  rmSync(home.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

export function appEnv(home, extra = {}) {
  return {
    ...process.env,
    XDG_DATA_HOME: home.data,
    XDG_CONFIG_HOME: home.config,
    XDG_CACHE_HOME: home.cache,
    ...extra,
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Asks `check` (plain or async; a throw counts as not yet) every 100 ms until
// it gives a truthy value, and returns that value; after `timeoutMs` it fails
// saying what it waited for.
export async function waitFor(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch {
      // not yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    Promise.resolve(promise).finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]);
}

// Ends a child process: SIGTERM, then SIGKILL if it lingers.
export async function stopProcess(child, graceMs = 3000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
  await exited;
  clearTimeout(timer);
}

// Processes whose environment names this home: the app and its web processes.
export function processesOf(home) {
  const marker = `XDG_DATA_HOME=${home.data}`;
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(marker)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// The first of this home's processes whose executable is `exe`, or undefined.
export function processRunning(home, exe) {
  return processesOf(home).find((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === exe;
    } catch {
      return false;
    }
  });
}

export async function killProcessesOf(home, graceMs = 5000) {
  // WebKit's network process writes local storage out as it ends: give the
  // processes time to end on their own before any signal, or a restart test
  // would see storage lost that a real close keeps.
  for (const deadline = Date.now() + graceMs; processesOf(home).length > 0 && Date.now() < deadline; ) await sleep(100);
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    const pids = processesOf(home);
    if (pids.length === 0) return;
    for (const pid of pids) {
      try {
        process.kill(pid, signal);
      } catch {
        // already ended
      }
    }
    await sleep(500);
  }
}

const invokeScript = `
  const done = arguments[arguments.length - 1];
  window.__VELLOMAR__.invoke(arguments[0], arguments[1]).then(
    (value) => done({ ok: true, value }),
    (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`;

export async function startApp({ home, env = {}, binary, args = [], driverPrefix = [] } = {}) {
  const ownHome = !home;
  home ??= makeHome();
  const appEnvironment = appEnv(home, env);
  const port = await freePort();
  const driverLine = [...driverPrefix, "WebKitWebDriver", `--port=${port}`, "--host=127.0.0.1"];
  const driverProcess = spawn(driverLine[0], driverLine.slice(1), {
    env: appEnvironment,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let driverLog = "";
  driverProcess.stderr.on("data", (d) => (driverLog = (driverLog + d).slice(-4000)));
  const url = `http://127.0.0.1:${port}`;
  let driver;
  try {
    // Generous limits: on a loaded machine starting a web view takes many
    // seconds, and these are waits for a condition, not delays.
    await waitFor(async () => (await fetch(`${url}/status`)).ok, "WebKitWebDriver to listen");
    const caps = new Capabilities({
      "webkitgtk:browserOptions": { binary: binary ?? path.join(buildDir(), "vellomar-automation"), args },
    });
    driver = await withTimeout(WebDriver.createSession(new Executor(new HttpClient(url)), caps), 90000, "session");
    await driver.manage().setTimeouts({ script: 60000, pageLoad: 30000 });
    await waitFor(
      () => driver.executeScript("return !!window.__VELLOMAR__ && document.readyState === 'complete'"),
      "the page to load",
      60000,
    );
  } catch (e) {
    await stopProcess(driverProcess);
    await killProcessesOf(home);
    if (ownHome) removeHome(home);
    throw new Error(`${e.message}\n${driverLog}`);
  }

  let quitting = null;
  return {
    driver,
    home,
    env: appEnvironment,
    async invoke(name, callArgs = {}) {
      return driver.executeAsyncScript(invokeScript, name, callArgs);
    },
    async script(source, ...scriptArgs) {
      return driver.executeScript(source, ...scriptArgs);
    },
    // The text of the first element `selector` matches, or null.
    async text(selector) {
      return driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);
    },
    async quit({ keepHome = false } = {}) {
      quitting ??= (async () => {
        try {
          await withTimeout(driver.quit(), 10000, "session end");
        } catch {
          // the driver is stopped below either way
        }
        await stopProcess(driverProcess);
        await killProcessesOf(home);
        if (ownHome && !keepHome) removeHome(home);
      })();
      return quitting;
    },
  };
}
