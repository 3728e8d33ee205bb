// Desktop helpers for end-to-end tests: keyboard and mouse through xdotool,
// GTK's own file dialogs (what GtkFileChooserNative shows without a portal),
// real drops from a small drag-source program, a stand-in file manager on the
// session bus and a stand-in system link handler.
//
//   await findWindow(name, { pid })         X id of a visible window titled exactly `name`
//                                           (of process `pid`, when given)
//   await findDialog(name, { besides })     the smallest visible window titled `name`, other
//                                           than `besides` (a message box shares the main
//                                           window's title)
//   await windowGeometry(id)                { x, y, width, height }
//   await windowGone(id)                    resolves once the window is no longer visible
//   await pressKeys(id, ...keys)            focuses the window, presses each key
//
//   dialogTitles                            the dialogs' default titles
//   await chooseInDialog(title, path)       a file (open) or a folder (folder dialog): Ctrl+L, path, Return
//   await chooseAllInDialog(title, folder)  every file the dialog's filter shows in `folder`
//   await saveInFolder(title, folder)       keeps the proposed name, puts it into `folder`
//   await cancelDialog(title)               Escape
//
//   const source = await startDragSource(paths)    window at the top-left corner offering the files
//   await source.dragTo({ x, y }, { drop })        drag from it to a screen point; drop there, or
//                                                  come back and let go over the source (no drop)
//   await source.stop()
//
//   const fm = await startFakeFileManager()   owns org.freedesktop.FileManager1
//   fm.calls                                  [{ method, uris }] received so far
//   await fm.waitForCalls(n); await fm.stop()
//
//   const handler = installFakeLinkHandler(home)   default handler for http(s), mailto, tel and
//                                                  folders in that XDG home (before startApp)
//   handler.opened()                               the addresses it was started with
//   await handler.waitForOpened(n)

import { execFile, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

import { buildDir, sleep, stopProcess, waitFor } from "./harness.js";

const run = promisify(execFile);

export async function xdotool(...args) {
  const { stdout } = await run("xdotool", args.map(String));
  return stdout.trim();
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

async function visibleWindows(name, pid) {
  try {
    const byPid = pid ? ["--pid", pid] : [];
    const out = await xdotool("search", "--onlyvisible", ...byPid, "--name", `^${escapeRegExp(name)}$`);
    return out ? out.split("\n") : [];
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function windowGeometry(id) {
  const out = await xdotool("getwindowgeometry", "--shell", id);
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)`, "m").exec(out)[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

export async function findWindow(name, { pid, timeoutMs = 10000 } = {}) {
  return waitFor(async () => (await visibleWindows(name, pid))[0], `a window "${name}"`, timeoutMs);
}

export async function findDialog(name, { besides, timeoutMs = 10000 } = {}) {
  return waitFor(
    async () => {
      const ids = (await visibleWindows(name)).filter((id) => id !== besides);
      if (ids.length === 0) return undefined;
      const sized = await Promise.all(ids.map(async (id) => ({ id, g: await windowGeometry(id) })));
      sized.sort((a, b) => a.g.width * a.g.height - b.g.width * b.g.height);
      return sized[0].id;
    },
    `a dialog "${name}"`,
    timeoutMs,
  );
}

export async function windowGone(id, timeoutMs = 10000) {
  await waitFor(async () => {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", ""]).catch(() => ({ stdout: "" }));
    return !stdout.split("\n").includes(String(id));
  }, `window ${id} to close`, timeoutMs);
}

// Without a window manager keyboard focus is only what we set.
export async function pressKeys(id, ...keys) {
  await xdotool("windowfocus", "--sync", id);
  await sleep(300);
  for (const key of keys) {
    await xdotool("key", key);
    await sleep(250);
  }
}

// Text goes in by the clipboard: `xdotool type` remaps a spare key for every
// character outside the keymap (ż, ł) and drops letters under load, and a
// typed path also races the location bar's completion.
async function setClipboard(text) {
  // xclip stays in the background serving the selection; wait only for the
  // foreground process, then confirm the selection is there before pasting.
  const child = spawn("xclip", ["-selection", "clipboard", "-in"], { stdio: ["pipe", "ignore", "ignore"] });
  const exited = new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`xclip exited with ${code}`))));
  });
  child.stdin.end(text);
  await exited;
  await waitFor(async () => (await run("xclip", ["-selection", "clipboard", "-out"])).stdout === text,
    "the clipboard to hold the text", 5000);
}

async function typeText(text) {
  await setClipboard(text);
  await xdotool("key", "ctrl+v");
  await sleep(300);
}

export const dialogTitles = { open: "Open File", openMany: "Open Files", folder: "Select Folder", save: "Save File" };

export async function chooseInDialog(title, target) {
  const id = await findDialog(title);
  // Leave the "Recent" view first: there a typed folder is not accepted.
  await pressKeys(id, "alt+Home", "ctrl+l");
  await typeText(target);
  await pressKeys(id, "Return");
}

export async function chooseAllInDialog(title, folder) {
  const id = await findDialog(title);
  await pressKeys(id, "ctrl+l");
  await typeText(folder.endsWith("/") ? folder : `${folder}/`);
  await pressKeys(id, "Return");
  await sleep(500);
  await pressKeys(id, "ctrl+a", "Return");
}

export async function saveInFolder(title, folder) {
  const id = await findDialog(title);
  await pressKeys(id, "Home");
  await typeText(folder.endsWith("/") ? folder : `${folder}/`);
  await pressKeys(id, "Return");
}

export async function cancelDialog(title) {
  await pressKeys(await findDialog(title), "Escape");
}

const toolsDir = () => path.join(buildDir(), "tests/e2e/tools");

// Starts a helper program and waits for its "ready" line; `lines` gets every later line.
async function startTool(name, args, onLine) {
  const child = spawn(path.join(toolsDir(), name), args, { stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => (errors = (errors + d).slice(-2000)));
  let buffered = "";
  let ready;
  const readyPromise = new Promise((resolve, reject) => {
    ready = resolve;
    child.once("exit", (code) => reject(new Error(`${name} ended (${code}): ${errors}`)));
  });
  child.stdout.on("data", (data) => {
    buffered += data;
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      if (line === "ready") ready();
      else onLine(line);
    }
  });
  await Promise.race([readyPromise, sleep(10000).then(() => Promise.reject(new Error(`${name} not ready`)))]);
  return child;
}

// The same drop as a whole gesture in one xdotool call, in fewer and shorter
// steps: for a test that must drop soon after something else has started.
// The pause over the target stays, so that the window takes the drop.
function quickDrag(home, target) {
  const args = ["mousemove", home.x, home.y, "sleep", 0.1, "mousedown", 1];
  for (let i = 1; i <= 4; i += 1) args.push("mousemove", home.x + 5 * i, home.y + 5 * i, "sleep", 0.02);
  const steps = 4;
  for (let i = 1; i <= steps; i += 1) {
    const x = Math.round(home.x + ((target.x - home.x) * i) / steps);
    const y = Math.round(home.y + ((target.y - home.y) * i) / steps);
    args.push("mousemove", x, y, "sleep", 0.04);
  }
  args.push("mousemove", target.x + 3, target.y + 3, "sleep", 0.3, "mouseup", 1);
  return args;
}

export async function startDragSource(paths) {
  let ends = 0;
  const child = await startTool("drag_source", paths, (line) => {
    if (line === "drag-end") ends += 1;
  });
  const id = await findWindow("drag-source");
  const g = await windowGeometry(id);
  const home = { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) };
  return {
    async dragTo(target, { drop = true, quick = false } = {}) {
      const before = ends;
      if (quick) {
        await xdotool(...quickDrag(home, target));
        await waitFor(async () => ends > before, "the drag to end", 10000);
        return;
      }
      await xdotool("mousemove", home.x, home.y);
      await sleep(200);
      await xdotool("mousedown", 1);
      // Past GTK's drag threshold, then across in steps so that every
      // hop reaches the target's motion handler.
      for (let i = 1; i <= 4; i += 1) {
        await xdotool("mousemove", home.x + 5 * i, home.y + 5 * i);
        await sleep(50);
      }
      const steps = 8;
      for (let i = 1; i <= steps; i += 1) {
        await xdotool("mousemove", Math.round(home.x + ((target.x - home.x) * i) / steps),
          Math.round(home.y + ((target.y - home.y) * i) / steps));
        await sleep(80);
      }
      await xdotool("mousemove", target.x + 3, target.y + 3);
      await sleep(300);
      if (!drop) {
        await xdotool("mousemove", home.x, home.y);
        await sleep(300);
      }
      await xdotool("mouseup", 1);
      await waitFor(async () => ends > before, "the drag to end", 10000);
    },
    async stop() {
      await stopProcess(child);
    },
  };
}

export async function startFakeFileManager() {
  const calls = [];
  const child = await startTool("fake_file_manager", [], (line) => {
    const [method, ...uris] = line.split("\t");
    calls.push({ method, uris });
  });
  return {
    calls,
    async waitForCalls(n, timeoutMs = 10000) {
      await waitFor(async () => calls.length >= n, `${n} file-manager call(s)`, timeoutMs);
      return calls;
    },
    async stop() {
      await stopProcess(child);
    },
  };
}

const handledTypes = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
  "x-scheme-handler/tel", "inode/directory"];

export function installFakeLinkHandler(home) {
  const log = path.join(home.root, "opened.log");
  const script = path.join(home.root, "fake-link-handler.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const applications = path.join(home.data, "applications");
  mkdirSync(applications, { recursive: true });
  const desktopId = "vellomar-test-link-handler.desktop";
  writeFileSync(path.join(applications, desktopId),
    ["[Desktop Entry]", "Type=Application", "Name=Test link handler", `Exec=${script} %u`,
      `MimeType=${handledTypes.join(";")};`, "NoDisplay=true", ""].join("\n"));
  writeFileSync(path.join(home.config, "mimeapps.list"),
    ["[Default Applications]", ...handledTypes.map((t) => `${t}=${desktopId}`), ""].join("\n"));
  const opened = () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
  return {
    opened,
    async waitForOpened(n, timeoutMs = 10000) {
      await waitFor(async () => opened().length >= n, `${n} address(es) opened`, timeoutMs);
      return opened();
    },
  };
}
