// The shell's platform services in the real window: drops, file dialogs,
// revealing in the file manager, message boxes, links and restart.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "./bounded-test.js";
import { fileURLToPath } from "node:url";

import {
  cancelDialog,
  chooseAllInDialog,
  chooseInDialog,
  dialogTitles,
  findDialog,
  findWindow,
  installFakeLinkHandler,
  pressKeys,
  saveInFolder,
  startDragSource,
  startFakeFileManager,
  windowGeometry,
  windowGone,
} from "./desktop.js";
import { buildDir, makeHome, processesOf, removeHome, sleep, startApp } from "./harness.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-services-"));
const spaced = path.join(files, "a folder", "żółty plik.pdf");
const plain = path.join(files, "plain.pdf");
const picks = path.join(files, "picks");
for (const file of [spaced, plain, ...["a.pdf", "B.PDF", "c.txt"].map((n) => path.join(picks, n))]) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, "%PDF-1.4\n");
}

let home;
let app;
let links;
let mainWindow;

before(async () => {
  home = makeHome();
  links = installFakeLinkHandler(home);
  app = await startApp({ home });
  mainWindow = await findWindow("Vellomar");
  // Every drag event the page receives, in order.
  await app.script(`
    window.dragLog = [];
    for (const name of ["drag-enter", "drag-over", "drag-drop", "drag-leave"]) {
      window.__VELLOMAR__.listen(name, (payload, event) => window.dragLog.push({ event, payload }));
    }`);
});

after(async () => {
  await app?.quit();
  if (home) removeHome(home);
  rmSync(files, { recursive: true, force: true });
});

// Starts a page call without waiting for it, so a dialog can be driven meanwhile.
const pending = (name, args) => app.invoke(name, args);

describe("drag and drop", () => {
  let source;
  before(async () => {
    source = await startDragSource([spaced, plain]);
  });
  after(async () => source?.stop());

  async function dragLog() {
    return app.script("const log = window.dragLog; window.dragLog = []; return log;");
  }
  async function windowCentre() {
    const g = await windowGeometry(mainWindow);
    return { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) };
  }

  test("a drop delivers enter, over and drop with the full paths", async () => {
    await dragLog();
    await source.dragTo(await windowCentre());
    await sleep(300);
    const log = await dragLog();
    const names = log.map((e) => e.event);
    assert.equal(names[0], "drag-enter", names.join());
    assert.deepEqual(log[0].payload.paths, [spaced, plain]);
    assert.ok(names.includes("drag-over"), names.join());
    assert.equal(names.at(-1), "drag-drop", names.join());
    assert.ok(!names.includes("drag-leave"), names.join());
    const drop = log.at(-1).payload;
    assert.deepEqual(drop.paths, [spaced, plain]);
    assert.ok(Number.isInteger(drop.position.x) && Number.isInteger(drop.position.y), JSON.stringify(drop));
    const over = log.find((e) => e.event === "drag-over").payload;
    assert.deepEqual(Object.keys(over), ["position"]);
  });

  test("dragging out again without dropping delivers leave and no drop", async () => {
    await dragLog();
    await source.dragTo(await windowCentre(), { drop: false });
    await sleep(300);
    const names = (await dragLog()).map((e) => e.event);
    assert.equal(names[0], "drag-enter", names.join());
    assert.equal(names.at(-1), "drag-leave", names.join());
    assert.ok(!names.includes("drag-drop"), names.join());
    assert.equal(names.filter((n) => n === "drag-leave").length, 1, names.join());
  });
});

describe("file dialogs", () => {
  const pdfFilter = [{ name: "PDF", extensions: ["pdf"] }];

  test("open with several files and a filter answers the chosen paths", async () => {
    const answer = pending("dialog.open", { multiple: true, filters: pdfFilter });
    await chooseAllInDialog(dialogTitles.openMany, picks);
    const { ok, value } = await answer;
    assert.ok(ok);
    assert.deepEqual([...value].sort(), [path.join(picks, "B.PDF"), path.join(picks, "a.pdf")]);
  });

  test("open with one file answers its path", async () => {
    const answer = pending("dialog.open", { filters: pdfFilter });
    await chooseInDialog(dialogTitles.open, spaced);
    assert.deepEqual(await answer, { ok: true, value: spaced });
  });

  test("the folder dialog answers the folder", async () => {
    const answer = pending("dialog.open", { directory: true });
    await chooseInDialog(dialogTitles.folder, picks);
    assert.deepEqual(await answer, { ok: true, value: picks });
  });

  test("the save dialog proposes the name", async () => {
    const answer = pending("dialog.save", { defaultPath: "report_compressed.pdf", filters: pdfFilter });
    await saveInFolder(dialogTitles.save, picks);
    assert.deepEqual(await answer, { ok: true, value: path.join(picks, "report_compressed.pdf") });
  });

  for (const [name, args, title] of [
    ["open", { multiple: true, filters: pdfFilter }, dialogTitles.openMany],
    ["folder", { directory: true }, dialogTitles.folder],
    ["save", { defaultPath: "x.pdf" }, dialogTitles.save],
  ]) {
    test(`a cancelled ${name} dialog answers nothing`, async () => {
      const answer = pending(name === "save" ? "dialog.save" : "dialog.open", args);
      await cancelDialog(title);
      assert.deepEqual(await answer, { ok: true, value: null });
    });
  }
});

describe("message boxes", () => {
  test("alert returns at once while its dialog stays open", async () => {
    const elapsed = await app.script("const t = performance.now(); alert('Saved it'); return performance.now() - t;");
    assert.ok(elapsed < 500, `alert took ${elapsed} ms`);
    const dialog = await findDialog("Vellomar", { besides: mainWindow });
    await pressKeys(dialog, "Return");
    await windowGone(dialog);
  });

  test("confirm answers the user's choice", async () => {
    for (const [key, expected] of [["Return", true], ["Escape", false]]) {
      const answer = app.driver.executeAsyncScript("confirm(42).then(arguments[0], (e) => arguments[0](String(e)))");
      const dialog = await findDialog("Vellomar", { besides: mainWindow });
      await pressKeys(dialog, key);
      assert.equal(await answer, expected);
    }
  });
});

describe("revealing files", () => {
  test("reaches the file manager with the file's URI", async () => {
    const fm = await startFakeFileManager();
    try {
      const { ok } = await app.invoke("opener.reveal_item_in_dir", { paths: [spaced] });
      assert.ok(ok);
      const [call] = await fm.waitForCalls(1);
      assert.equal(call.method, "ShowItems");
      assert.deepEqual(call.uris.map((u) => fileURLToPath(u)), [spaced]);
      assert.match(call.uris[0], /^file:\/\/\/.*%20/);
    } finally {
      await fm.stop();
    }
  });

  test("without a file manager the folder is opened instead", async () => {
    const before = links.opened().length;
    const { ok } = await app.invoke("opener.reveal_item_in_dir", { paths: [plain] });
    assert.ok(ok);
    const opened = await links.waitForOpened(before + 1);
    // The handler is given the folder as a URI or, for a local folder, as its path.
    const folder = opened.at(-1);
    assert.equal(folder.startsWith("file:") ? fileURLToPath(folder) : folder, files);
  });

  test("a path that does not exist is refused", async () => {
    const missing = path.join(files, "gone.pdf");
    assert.deepEqual(await app.invoke("opener.reveal_item_in_dir", { paths: [missing] }), {
      ok: false,
      error: `path does not exist: ${missing}`,
    });
  });
});

describe("links", () => {
  before(async () => {
    // An ordinary listener of the page on the window, which takes the clicks
    // it is told to; and one added while each click is captured, after the
    // shell's, that sees whether the click was taken and keeps the page where
    // it is either way.
    await app.script(`
      window.clickLog = [];
      window.addEventListener("click", (event) => {
        if (event.target.dataset.pageHandles === "window") event.preventDefault();
      });
      window.addEventListener("click", () => {
        window.addEventListener("click", (event) => {
          window.clickLog.push(event.defaultPrevented);
          event.preventDefault();
        }, { once: true });
      }, { capture: true });`);
  });

  async function click(href, { target = "", init = {}, pageHandles = false } = {}) {
    return app.script(
      `const [href, target, init, pageHandles] = arguments;
       const a = document.createElement("a");
       a.href = href;
       if (target) a.target = target;
       a.textContent = "link";
       if (pageHandles === "element") a.addEventListener("click", (e) => e.preventDefault());
       if (pageHandles === "window") a.dataset.pageHandles = "window";
       document.body.append(a);
       window.clickLog = [];
       a.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ...init }));
       a.remove();
       return window.clickLog[0];`,
      href, target, init, pageHandles);
  }

  test("a real click on an https link with target _blank goes to the system handler", async () => {
    const before = links.opened().length;
    const url = "https://example.com/blank?q=1";
    const location = await app.script("return location.href");
    await app.script(
      `const a = document.createElement("a"); a.id = "ext"; a.href = arguments[0]; a.target = "_blank";
       a.textContent = "external"; a.style = "position:fixed;left:10px;top:10px;z-index:99999;padding:20px;background:#fff";
       document.body.append(a);`, url);
    await app.driver.findElement({ id: "ext" }).click();
    const opened = await links.waitForOpened(before + 1);
    assert.equal(opened.at(-1), url);
    assert.equal(await app.script("return location.href"), location);
    await app.script("document.getElementById('ext').remove()");
  });

  test("only the listed schemes, with _blank, Ctrl or Shift and without Alt or Meta, leave the page", async () => {
    const cases = [
      ["https://example.com/ctrl", { init: { ctrlKey: true } }, true],
      ["http://example.com/shift", { init: { shiftKey: true } }, true],
      ["mailto:someone@example.com", { target: "_blank" }, true],
      ["tel:+48123456789", { target: "_blank" }, true],
      ["https://example.com/plain", {}, false],
      ["https://example.com/alt", { target: "_blank", init: { altKey: true } }, false],
      ["https://example.com/meta", { target: "_blank", init: { metaKey: true } }, false],
      ["https://example.com/middle", { target: "_blank", init: { button: 1 } }, false],
      ["https://example.com/handled", { target: "_blank", pageHandles: "element" }, false],
      ["https://example.com/handled-late", { target: "_blank", pageHandles: "window" }, false],
      ["ftp://example.com/file", { target: "_blank" }, false],
      ["ftp://example.com/ctrl", { init: { ctrlKey: true } }, false],
    ];
    const before = links.opened().length;
    for (const [href, options, taken] of cases) {
      const prevented = await click(href, options);
      assert.equal(prevented, taken || !!options.pageHandles, href);
    }
    const expected = cases.filter(([, , taken]) => taken).map(([href]) => href);
    await links.waitForOpened(before + expected.length);
    await sleep(500);
    assert.deepEqual(links.opened().slice(before).sort(), expected.sort());
  });

  test("a link outside the scope is refused", async () => {
    assert.deepEqual(await app.invoke("opener.open_url", { url: "file:///etc/passwd" }), {
      ok: false,
      error: "Not allowed to open url file:///etc/passwd",
    });
  });
});

describe("restart", () => {
  test("brings up a new process of the same executable with its window", async () => {
    const restartHome = makeHome();
    const restarting = await startApp({ home: restartHome });
    try {
      const binary = path.join(buildDir(), "vellomar-automation");
      const ownPid = (pids) => pids.find((pid) => {
        try {
          return readlinkSync(`/proc/${pid}/exe`) === binary;
        } catch {
          return false;
        }
      });
      const oldPid = ownPid(processesOf(restartHome));
      assert.ok(oldPid);
      restarting.invoke("process.restart").catch(() => {});
      let newPid;
      const deadline = Date.now() + 15000;
      while (!newPid && Date.now() < deadline) {
        await sleep(200);
        const pid = ownPid(processesOf(restartHome));
        if (pid && pid !== oldPid) newPid = pid;
      }
      assert.ok(newPid, "no new process");
      assert.ok(await findWindow("Vellomar", { pid: newPid, timeoutMs: 20000 }));
      assert.ok(!processesOf(restartHome).includes(oldPid), "the old process is still running");
    } finally {
      await restarting.quit();
      removeHome(restartHome);
    }
  });
});
