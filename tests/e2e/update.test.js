// The update bar against a local HTTPS server: the test build trusts only the
// test certificate authority and the test key made in <build>/update-test
// (cmake/update_test_settings.cmake), and looks for updates on two ports of
// 127.0.0.1. The application runs from an installed layout (`cmake --install
// --component update-test`); the package is the next version's build, packed
// and signed by scripts/make-update-package.sh.

import { after, before, test } from "./bounded-test.js";
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, existsSync, lstatSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { By } from "selenium-webdriver";

import { buildDir, killProcessesOf, makeHome, processRunning, removeHome, sleep, startApp, waitFor } from "./harness.js";

const run = promisify(execFile);
const repoRoot = path.resolve(import.meta.dirname, "../..");
const settingsFile = path.join(buildDir(), "update-test", "settings.json");
const settings = existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : null;
const skip = settings ? false : "no update test settings in the build (cmake/update_test_settings.cmake)";
const [port1, port2] = settings?.ports ?? [];

let root;
let prefix;
let nextFolder;
let manifest;
let packageBytes;
// Packages of releases that pass every check of the install and yet cannot run here.
let broken;
// Packages of releases whose page cannot work: refused at install (no working
// web-process extension), and one whose page's script never runs.
let refused;
let pageless;

async function install(component, into) {
  await run("cmake", ["--install", buildDir(), "--component", component, "--prefix", into]);
}

// Points the executable's loader (PT_INTERP) at a file that is not there: a
// sound ELF file of this machine that the kernel still refuses to run.
function withoutItsLoader(elf) {
  const out = Buffer.from(elf);
  const phoff = Number(out.readBigUInt64LE(0x20));
  const [size, count] = [out.readUInt16LE(0x36), out.readUInt16LE(0x38)];
  for (let i = 0; i < count; i++) {
    const at = phoff + i * size;
    if (out.readUInt32LE(at) !== 3) continue; // PT_INTERP
    const [offset, length] = [Number(out.readBigUInt64LE(at + 8)), Number(out.readBigUInt64LE(at + 32))];
    out.fill(0, offset, offset + length);
    out.write("/nonexistent/ld.so", offset);
    return out;
  }
  throw new Error("the executable names no loader");
}

// Asks the C library for a version it does not have, as a release built against
// a newer one does: the loader runs it and refuses at once ("version `GLIBC_9.99'
// not found"), exit status 1. The name keeps its length; its hash is the old one's.
function withNewerCLibrary(elf) {
  const out = Buffer.from(elf);
  const [from, to] = [Buffer.from("GLIBC_2.34\0"), Buffer.from("GLIBC_9.99\0")];
  let found = 0;
  for (let at = out.indexOf(from); at >= 0; at = out.indexOf(from, at + 1), found++) to.copy(out, at);
  if (found === 0) throw new Error("the executable needs no GLIBC_2.34");
  return out;
}

// The main script's name in the executable's asset table with its last letter
// changed: the page is served, its script is answered 404 and never runs.
function withoutItsMainScript(folder) {
  const index = readFileSync(path.join(buildDir(), "web-dist", "index.html"), "utf8");
  const [, src] = index.match(/<script type="module"[^>]*\ssrc="([^"]+)"/);
  const exe = path.join(folder, "vellomar");
  const bytes = readFileSync(exe);
  const name = Buffer.from(`${src}\0`);
  let found = 0;
  for (let at = bytes.indexOf(name); at >= 0; at = bytes.indexOf(name, at + 1), found++) bytes[at + name.length - 2] = 0x78;
  if (found === 0) throw new Error(`the executable names no asset ${src}`);
  writeFileSync(exe, bytes, { mode: 0o755 });
}

// scripts/make-update-package.sh on a version folder: the manifest and the package's bytes.
async function makePackage(versionDir, out) {
  await run(path.join(repoRoot, "scripts/make-update-package.sh"), [
    versionDir,
    `https://127.0.0.1:${port1}/packages/next.tar.gz`,
    path.join(settings.dir, "test.key"),
    out,
  ]);
  const [name] = readdirSync(out).filter((f) => f.endsWith(".tar.gz"));
  return { manifest: JSON.parse(readFileSync(path.join(out, "latest.json"), "utf8")), bytes: readFileSync(path.join(out, name)) };
}

before(async () => {
  if (skip) return;
  root = mkdtempSync(path.join(os.tmpdir(), "vellomar-update-"));
  prefix = path.join(root, "prefix");
  await install("update-test", prefix);
  const next = path.join(root, "next");
  await install("update-next", next);
  nextFolder = path.join(next, "lib/vellomar", settings.nextVersion);
  ({ manifest, bytes: packageBytes } = await makePackage(nextFolder, path.join(root, "package")));
  const releases = {
    "its loader is missing": withoutItsLoader,
    "the loader refuses it": withNewerCLibrary,
    "it exits at once": () => readFileSync("/bin/false"),
  };
  broken = {};
  for (const [name, change] of Object.entries(releases)) {
    const dir = path.join(root, "broken", name.replaceAll(" ", "-"));
    const folder = path.join(dir, settings.nextVersion);
    cpSync(nextFolder, folder, { recursive: true });
    const exe = path.join(folder, "vellomar");
    writeFileSync(exe, change(readFileSync(exe)), { mode: 0o755 });
    broken[name] = await makePackage(folder, path.join(dir, "package"));
  }
  // The next version's folder changed by `change`, packed and signed.
  const release = async (name, change) => {
    const dir = path.join(root, "pageless", name.replaceAll(" ", "-"));
    const folder = path.join(dir, settings.nextVersion);
    cpSync(nextFolder, folder, { recursive: true });
    change(folder);
    return makePackage(folder, path.join(dir, "package"));
  };
  const extension = (folder) => path.join(folder, "webext", "libvellomar_webext.so");
  refused = {
    "webext/ left out": await release("no webext", (folder) => rmSync(path.join(folder, "webext"), { recursive: true })),
    "the extension replaced by text": await release("text webext", (folder) => writeFileSync(extension(folder), "not a library\n")),
  };
  pageless = { "the main script's asset is missing": await release("no main script", withoutItsMainScript) };
});

after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

// Every entry under a folder, in name order at each level, as
// `visit(relative path, lstat, full path)`; folders are entered after their visit.
function walkTree(dir, visit) {
  const walk = (d) => {
    for (const name of readdirSync(d).sort()) {
      const p = path.join(d, name);
      const st = lstatSync(p);
      visit(path.relative(dir, p), st, p);
      if (st.isDirectory()) walk(p);
    }
  };
  walk(dir);
}

// Every file and link under a folder: its bytes' digest or its target.
function snapshot(dir) {
  const out = {};
  walkTree(dir, (key, st, p) => {
    if (st.isSymbolicLink()) out[key] = `-> ${readlinkSync(p)}`;
    else if (st.isDirectory()) out[key] = "dir";
    else out[key] = `${st.mode.toString(8)} ${createHash("sha256").update(readFileSync(p)).digest("hex")}`;
  });
  return out;
}

// Every folder's and file's mode under a folder.
function modes(dir) {
  const out = { ".": (lstatSync(dir).mode & 0o7777).toString(8) };
  walkTree(dir, (key, st) => {
    out[key] = (st.mode & 0o7777).toString(8);
  });
  return out;
}

// HTTPS servers on the test ports. routes: url -> (req, res) handler; every
// request and every connection closed without one goes into `log`.
async function serve(routes, { ports = [port1, port2], cert = "server" } = {}) {
  const log = [];
  const servers = [];
  const asked = new WeakSet();
  for (const port of ports) {
    const server = https.createServer(
      {
        key: readFileSync(path.join(settings.dir, `${cert}.key`)),
        cert: readFileSync(path.join(settings.dir, `${cert}.pem`)),
      },
      (req, res) => {
        asked.add(req.socket._parent ?? req.socket);
        log.push(`${port} ${req.url}`);
        const handler = routes[`${port} ${req.url}`] ?? routes[req.url];
        if (handler) return handler(req, res);
        res.writeHead(404, { "content-type": "text/html" });
        res.end("<html><body>Not found</body></html>");
      },
    );
    // A connection that closes without a request: the client refused the server.
    server.on("connection", (socket) =>
      socket.once("close", () => asked.has(socket) || log.push(`${port} closed without a request`)),
    );
    await new Promise((resolve, reject) => server.once("error", reject).listen(port, "127.0.0.1", resolve));
    servers.push(server);
  }
  return {
    log,
    async close() {
      for (const s of servers) {
        s.closeAllConnections();
        await new Promise((r) => s.close(r));
      }
    },
  };
}

const json = (value) => (_req, res) => {
  res.writeHead(200, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
};

// The package in `parts` pieces with a pause between them, so progress shows.
const slowBytes = (bytes, parts = 20, pauseMs = 120) => async (_req, res) => {
  res.writeHead(200, { "content-type": "application/gzip", "content-length": bytes.length });
  const step = Math.ceil(bytes.length / parts);
  for (let at = 0; at < bytes.length; at += step) {
    res.write(bytes.subarray(at, at + step));
    await sleep(pauseMs);
  }
  res.end();
};

const barText = (app) =>
  app.script("const b = document.getElementById('update-bar'); return b.classList.contains('hidden') ? '' : b.textContent;");

// Waits for the offer, clicks "Install now" and waits for the failed state; its text.
async function installUntilFailed(app, what = "the failed state") {
  await waitFor(() => barText(app), "the update bar");
  await app.driver.findElement(By.css('#update-bar [data-up="install"]')).click();
  return waitFor(
    async () => ((await barText(app)).startsWith("The update could not be installed.") ? await barText(app) : ""),
    what,
  );
}

function launcher(dir = prefix) {
  return path.join(dir, "bin/vellomar");
}

test("the bar offers the manifest's version; Later hides it for the run", { skip }, async () => {
  const server = await serve({ "/updates/latest.json": json(manifest) });
  const app = await startApp({ binary: launcher() });
  try {
    const text = await waitFor(() => barText(app), "the update bar");
    assert.equal(text, `A new version of Vellomar (${settings.nextVersion}) is available.Install nowLater`);
    assert.equal(await app.script("return document.getElementById('app-version').textContent"), `v${settings.version}`);
    assert.deepEqual(server.log, [`${port1} /updates/latest.json`]);
    await app.driver.findElement(By.css('#update-bar [data-up="later"]')).click();
    assert.equal(await barText(app), "");
    // Switching tools re-renders the frame; the bar stays away.
    await app.driver.findElement(By.css('[data-tool="split"]')).click();
    assert.equal(await barText(app), "");
  } finally {
    await app.quit();
    await server.close();
  }
});

test("the second endpoint is asked when the first is down or answers garbage", { skip }, async () => {
  const first = (handler) => ({ [`${port1} /updates/latest.json`]: handler, [`${port2} /updates/latest.json`]: json(manifest) });
  const cases = [
    { name: "first down", ports: [port2], routes: { "/updates/latest.json": json(manifest) } },
    { name: "first answers an HTML page", routes: first((_q, res) => res.end("<!doctype html><p>maintenance</p>")) },
    { name: "first answers 404", routes: first((_q, res) => res.writeHead(404).end("{}")) },
    {
      name: "first answers 50 MB",
      routes: first((_q, res) => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(Buffer.alloc(50 << 20, 0x20));
      }),
    },
    {
      name: "first redirects to http",
      routes: first((_q, res) => res.writeHead(302, { location: `http://127.0.0.1:${port2}/updates/latest.json` }).end()),
    },
    {
      name: "first offers a manifest without a size",
      routes: first(
        json({ ...manifest, platforms: { [Object.keys(manifest.platforms)[0]]: { ...Object.values(manifest.platforms)[0], size: undefined } } }),
      ),
    },
  ];
  for (const c of cases) {
    const server = await serve(c.routes, { ports: c.ports });
    const app = await startApp({ binary: launcher() });
    try {
      const text = await waitFor(() => barText(app), `the update bar (${c.name})`);
      assert.match(text, new RegExp(`\\(${settings.nextVersion.replaceAll(".", "\\.")}\\)`), c.name);
      assert.ok(server.log.includes(`${port2} /updates/latest.json`), c.name);
    } finally {
      await app.quit();
      await server.close();
    }
  }
});

test("servers with a certificate for another host or an expired one are not believed", { skip }, async () => {
  for (const cert of ["other-host", "expired"]) {
    const server = await serve({ "/updates/latest.json": json(manifest) }, { cert });
    const app = await startApp({ binary: launcher() });
    try {
      await waitFor(
        async () => server.log.filter((l) => l.endsWith("closed without a request")).length >= 2,
        `both endpoints refused (${cert})`,
      );
      assert.ok(!server.log.some((l) => l.endsWith("/updates/latest.json")), cert);
      assert.equal(await barText(app), "", cert);
    } finally {
      await app.quit();
      await server.close();
    }
  }
});

test("a tampered package ends in the failed state and the installed files stay as they were", { skip }, async () => {
  const before = snapshot(prefix);
  const tampered = Buffer.from(packageBytes);
  tampered[Math.floor(tampered.length / 2)] ^= 0x01;
  const server = await serve({
    "/updates/latest.json": json(manifest),
    "/packages/next.tar.gz": slowBytes(tampered, 4, 50),
  });
  const app = await startApp({ binary: launcher() });
  try {
    const text = await installUntilFailed(app);
    assert.match(text, /Close$/);
    // At the window's default size: centred on the main area and within it, the text on more
    // than one line, and the sidebar's language select free to be clicked.
    const seen = await app.script(`const bar = document.getElementById("update-bar").getBoundingClientRect();
      const main = document.getElementById("main").getBoundingClientRect();
      const lang = document.getElementById("lang").getBoundingClientRect();
      const text = document.createRange();
      text.selectNodeContents(document.querySelector("#update-bar span"));
      const lines = new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size;
      const hit = document.elementFromPoint((lang.left + lang.right) / 2, (lang.top + lang.bottom) / 2);
      return { bar: bar.toJSON(), main: main.toJSON(), lines, atLang: hit?.id ?? hit?.tagName };`);
    const what = JSON.stringify(seen);
    assert.ok(Math.abs((seen.bar.left + seen.bar.right) / 2 - (seen.main.left + seen.main.right) / 2) < 1, what);
    assert.ok(seen.bar.left >= seen.main.left && seen.bar.right <= seen.main.right, what);
    assert.ok(seen.lines >= 2, what);
    assert.equal(seen.atLang, "lang", what);
    assert.equal(await app.script("return document.querySelectorAll('#update-bar [data-up=\"install\"]').length"), 0);
    assert.deepEqual(snapshot(prefix), before);
    await app.driver.findElement(By.css('#update-bar [data-up="later"]')).click();
    assert.equal(await barText(app), "");
  } finally {
    await app.quit();
    await server.close();
  }
});

test("a package longer than announced or cut short ends in the failed state", { skip }, async () => {
  const before = snapshot(prefix);
  const cases = [
    { name: "longer", handler: slowBytes(Buffer.concat([packageBytes, Buffer.alloc(4096, 1)]), 4, 50) },
    {
      name: "cut short",
      handler: (_q, res) => {
        res.writeHead(200, { "content-length": packageBytes.length });
        res.write(packageBytes.subarray(0, packageBytes.length >> 1), () => res.destroy());
      },
    },
  ];
  for (const c of cases) {
    const server = await serve({ "/updates/latest.json": json(manifest), "/packages/next.tar.gz": c.handler });
    const app = await startApp({ binary: launcher() });
    try {
      await installUntilFailed(app, `the failed state (${c.name})`);
      assert.deepEqual(snapshot(prefix), before, c.name);
    } finally {
      await app.quit();
      await server.close();
    }
  }
});

test("a store-install copy never asks the server but shows its version", { skip }, async (t) => {
  const canMount = process.getuid?.() === 0 && spawnSync("unshare", ["--mount", "true"]).status === 0;
  if (!canMount) return t.skip("needs root and unshare to place a copy under /usr");
  // A copy of the layout seen at /usr/local inside a mount namespace of its own.
  const usrLocal = path.join(root, "usr-local");
  cpSync(prefix, usrLocal, { recursive: true, verbatimSymlinks: true });
  const server = await serve({ "/updates/latest.json": json(manifest) });
  const app = await startApp({
    binary: "/usr/local/bin/vellomar",
    driverPrefix: ["unshare", "--mount", "--propagation", "private", "sh", "-c", 'mount --bind "$0" /usr/local && exec "$@"', usrLocal],
  });
  try {
    const label = await waitFor(
      () => app.script("return document.getElementById('app-version').textContent"),
      "the version label",
    );
    assert.equal(label, `v${settings.version}`);
    assert.deepEqual(await app.invoke("is_store_install"), { ok: true, value: true });
    // Whatever the page does, the updater itself refuses such a copy.
    const refusal = "this copy is managed by the system's package manager or a store; it does not update itself";
    assert.deepEqual(await app.invoke("updater.check"), { ok: false, error: refusal });
    assert.deepEqual(await app.invoke("updater.download_and_install", { version: settings.nextVersion }), {
      ok: false,
      error: refusal,
    });
    // The check would have gone out right after the label; give it time to show that it does not.
    await sleep(2000);
    assert.deepEqual(server.log, []);
    assert.equal(await barText(app), "");
  } finally {
    await app.quit();
    await server.close();
  }
});

test("a new version that cannot start leaves current as it was and the bar shows the failed state", { skip }, async () => {
  const before = snapshot(prefix);
  for (const [name, release] of Object.entries(broken)) {
    const server = await serve({
      "/updates/latest.json": json(release.manifest),
      "/packages/next.tar.gz": slowBytes(release.bytes, 4, 50),
    });
    const home = makeHome();
    const app = await startApp({ home, binary: launcher() });
    const oldExe = path.join(realpathSync(path.join(prefix, "lib/vellomar")), settings.version, "vellomar");
    try {
      // The install succeeds (the executable's headers are sound); only starting it shows that it cannot run.
      const text = await installUntilFailed(app, `the failed state (${name})`);
      assert.match(text, /Close$/, name);
      assert.ok(server.log.includes(`${port1} /packages/next.tar.gz`), `the package was downloaded (${name})`);
      assert.equal(readlinkSync(path.join(prefix, "lib/vellomar/current")), settings.version, name);
      assert.deepEqual(snapshot(prefix), before, name);
      // The window that stayed is the one that was running, and it still answers.
      assert.ok(processRunning(home, oldExe), name);
      assert.equal(await app.script("return document.getElementById('app-version').textContent"), `v${settings.version}`);
    } finally {
      await app.quit();
      await server.close();
      removeHome(home);
    }
    // Started again from the menu's launcher: the old version.
    const again = await startApp({ binary: launcher() });
    try {
      const label = await waitFor(
        () => again.script("return document.getElementById('app-version').textContent"),
        `the version label (${name})`,
      );
      assert.equal(label, `v${settings.version}`, name);
    } finally {
      await again.quit();
    }
  }
});

test("a package without a working web-process extension is refused at install and changes nothing", { skip }, async () => {
  const before = snapshot(prefix);
  for (const [name, release] of Object.entries(refused)) {
    const server = await serve({
      "/updates/latest.json": json(release.manifest),
      "/packages/next.tar.gz": slowBytes(release.bytes, 4, 50),
    });
    const app = await startApp({ binary: launcher() });
    try {
      await installUntilFailed(app, `the failed state (${name})`);
      assert.ok(server.log.includes(`${port1} /packages/next.tar.gz`), `the package was downloaded (${name})`);
      assert.deepEqual(snapshot(prefix), before, name);
      // The refusal says what is missing (the page writes it to its console; asked again here).
      const again = await app.invoke("updater.download_and_install", { version: settings.nextVersion });
      assert.equal(again.ok, false, name);
      assert.match(again.error, /web-process extension webext\/libvellomar_webext\.so/, name);
      assert.deepEqual(snapshot(prefix), before, name);
    } finally {
      await app.quit();
      await server.close();
    }
  }
});

test("a new version whose page cannot work is given up after its trial", { skip }, async () => {
  const before = snapshot(prefix);
  const versions = realpathSync(path.join(prefix, "lib/vellomar"));
  const [oldExe, newExe] = [settings.version, settings.nextVersion].map((v) => path.join(versions, v, "vellomar"));
  for (const [name, release] of Object.entries(pageless)) {
    const server = await serve({
      "/updates/latest.json": json(release.manifest),
      "/packages/next.tar.gz": slowBytes(release.bytes, 4, 50),
    });
    const home = makeHome();
    const app = await startApp({ home, binary: launcher() });
    try {
      // It installs and starts, and its window comes up; only its page never reaches the shell,
      // so the trial runs out its 20 seconds.
      await waitFor(() => barText(app), "the update bar");
      await app.driver.findElement(By.css('#update-bar [data-up="install"]')).click();
      const pid = await waitFor(async () => processRunning(home, newExe), `the new version's process (${name})`, 60000);
      await waitFor(async () => {
        const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Vellomar$"]);
        return stdout.trim().length > 0;
      }, `the new version's window (${name})`);
      const text = await waitFor(
        async () => ((await barText(app)).startsWith("The update could not be installed.") ? await barText(app) : ""),
        `the failed state (${name})`,
        60000,
      );
      assert.match(text, /Close$/, name);
      // current and the prefix as they were: the version folder is gone, and so is its process.
      assert.equal(readlinkSync(path.join(prefix, "lib/vellomar/current")), settings.version, name);
      assert.deepEqual(snapshot(prefix), before, name);
      assert.ok(!existsSync(`/proc/${pid}`), `the new version's process ended (${name})`);
      assert.ok(processRunning(home, oldExe), name);
      assert.equal(await app.script("return document.getElementById('app-version').textContent"), `v${settings.version}`);
    } finally {
      await app.quit();
      await server.close();
      removeHome(home);
    }
  }
});

test("Install now shows progress and restarts into the new version from the installed layout", { skip }, async () => {
  const server = await serve({
    "/updates/latest.json": json(manifest),
    "/packages/next.tar.gz": slowBytes(packageBytes),
  });
  const home = makeHome();
  const app = await startApp({ home, binary: launcher() });
  const newExe = path.join(realpathSync(path.join(prefix, "lib/vellomar")), settings.nextVersion, "vellomar");
  const oldExe = path.join(realpathSync(path.join(prefix, "lib/vellomar")), settings.version, "vellomar");
  const runningNew = () => processRunning(home, newExe);
  try {
    await waitFor(() => barText(app), "the update bar");
    await app.driver.findElement(By.css('#update-bar [data-up="install"]')).click();
    const seen = [];
    while (!runningNew()) {
      const text = await barText(app).catch(() => null);
      if (text === null) break; // the window went away with the restart
      const m = text.match(/^Downloading update… (\d+)%$/);
      if (m) seen.push(Number(m[1]));
      assert.ok(!text.startsWith("The update could not"), text);
      await sleep(40);
    }
    assert.ok(seen.length > 0 && seen.some((p) => p > 0 && p < 100), `progress seen: ${seen}`);
    assert.deepEqual([...seen].sort((a, b) => a - b), seen);
    assert.ok(seen.every((p) => p <= 100));
    const pid = await waitFor(async () => runningNew(), "the new version's process", 60000);
    assert.ok(pid);
    // It makes itself current once its window is up, and then the old window goes.
    await waitFor(
      async () => readlinkSync(path.join(prefix, "lib/vellomar/current")) === settings.nextVersion,
      "current naming the new version",
      30000,
    );
    await waitFor(async () => !processRunning(home, oldExe), "the old version's process ending", 30000);
    // Laid out as `make install` lays out a version, whatever the updater's umask.
    assert.deepEqual(modes(path.join(prefix, "lib/vellomar", settings.nextVersion)), modes(nextFolder));
    // Its window is up.
    await waitFor(async () => {
      const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Vellomar$"]);
      return stdout.trim().length > 0;
    }, "the new version's window");
  } finally {
    await app.quit({ keepHome: true });
    await killProcessesOf(home);
    await server.close();
  }
  // Started again from the menu's launcher: the sidebar shows the new version.
  const again = await startApp({ home, binary: launcher() });
  try {
    const label = await waitFor(
      () => again.script("return document.getElementById('app-version').textContent"),
      "the version label",
    );
    assert.equal(label, `v${settings.nextVersion}`);
  } finally {
    await again.quit();
    removeHome(home);
  }
});
