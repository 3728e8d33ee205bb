// The interface frame in the real window: sidebar, tool switching and scroll,
// languages, drops and the overlay, the toast, the busy runner, file names
// in markup, refusals of encrypted files, the two colour schemes.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "./bounded-test.js";

import { By } from "selenium-webdriver";

import { dialogTitles, findDialog, saveInFolder } from "./desktop.js";
import { makeHome, removeHome, sleep, startApp } from "./harness.js";
import { dropFiles, encryptPdf, lastShownToast, openTool, pickInDialog, recordToasts, resetMainWindow, saveScreenshot, waitForScript, writePdf } from "./web-fixtures.js";

const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-frame-"));
const plain = path.join(files, "plain.pdf");
const oddName = path.join(files, "a<b & c's.pdf");
const openLocked = path.join(files, "owner-only.pdf");
const damaged = path.join(files, "damaged.pdf");
const notPdf = path.join(files, "notes.txt");
const oddDamaged = path.join(files, "x<y & z's.pdf");

before(async () => {
  writePdf(plain, { pages: 2 });
  writePdf(oddName, { pages: 1 });
  await encryptPdf(plain, openLocked, "");
  writeFileSync(damaged, "this is not a PDF");
  writeFileSync(notPdf, "text");
  writeFileSync(oddDamaged, "not a PDF either");
});

after(() => rmSync(files, { recursive: true, force: true }));


// These tests share one window and run in order; the switching test works on
// the file the test before it opened.
describe("one window", () => {
  let app;
  before(async () => {
    resetMainWindow();
    app = await startApp();
    await recordToasts(app);
  });
  after(async () => app?.quit());

  test("eight tools in order, Merge active, two marked soon with the coming-soon card", async () => {
    const buttons = await app.script(`return [...document.querySelectorAll("#tools button")].map((b) => ({
      id: b.dataset.tool, label: b.querySelector("span").textContent, active: b.classList.contains("active"),
      soon: b.querySelector("em.soon")?.textContent ?? null }))`);
    assert.deepEqual(
      buttons.map((b) => [b.id, b.label, b.active, b.soon]),
      [
        ["merge", "Merge PDF", true, null],
        ["split", "Split PDF", false, null],
        ["organize", "Organize pages", false, null],
        ["images", "Images to PDF", false, null],
        ["compress", "Compress", false, null],
        ["sign", "Sign", false, null],
        ["protect", "Protect", false, "soon"],
        ["toImages", "PDF to images", false, "soon"],
      ],
    );
    assert.equal(await app.text("#main h1"), "Merge PDF");
    for (const [id, title] of [["protect", "Protect"], ["toImages", "PDF to images"]]) {
      await openTool(app, id);
      assert.equal(await app.text("#main .tool-head h1"), title);
      assert.equal(await app.text("#main .soon-card strong"), "Coming soon");
      assert.equal(await app.text("#main .soon-card p"), "This tool is on the way in the next version of Vellomar.");
      assert.equal(await app.script('return document.querySelector("#tools .active").dataset.tool'), id);
    }
  });

  test("a file name with <, & and an apostrophe shows literally in the view and in a toast", async () => {
    await openTool(app, "compress");
    await pickInDialog(app, ".dropzone", oddName);
    await waitForScript(app, 'return !!document.querySelector(".file-name")');
    assert.equal(await app.text(".file-name"), "a<b & c's.pdf");
    assert.equal(await app.script('return document.querySelector(".file-name").title'), oddName);
    await app.script("window.toastLog = []");
    await dropFiles([oddDamaged]);
    const toast = await lastShownToast(app);
    assert.equal(toast.text, "Could not read file: x<y & z's.pdf");
  });

  test("switching tools keeps their state and scrolls to the top; a re-render keeps the scroll", async () => {
    // Room to scroll, whatever the view's own height.
    await app.script('document.querySelector("#main").style.paddingBottom = "3000px"');
    const scrollTop = () => app.script('return document.querySelector("#main").scrollTop');
    await app.script('document.querySelector("#main").scrollTop = 400');
    // A script's click: WebDriver's own would scroll the radio into view.
    await app.script('document.querySelector(\'input[name="level"][value="strong"]\').click()');
    await waitForScript(app, 'return document.querySelector(".option.on input").value === "strong"');
    assert.equal(await scrollTop(), 400);

    await openTool(app, "compress");
    assert.equal(await scrollTop(), 0);
    await app.script('document.querySelector("#main").scrollTop = 300');
    await openTool(app, "merge");
    assert.equal(await scrollTop(), 0);
    await openTool(app, "compress");
    assert.equal(await scrollTop(), 0);
    assert.equal(await app.text(".file-name"), "a<b & c's.pdf");
    assert.equal(await app.script('return document.querySelector(".option.on input").value'), "strong");
    await app.script('document.querySelector("#main").style.paddingBottom = ""');
  });

  test("an encrypted PDF that opens without a password is refused", async () => {
    await openTool(app, "compress");
    const view = await app.script('return document.querySelector("#main").innerHTML');
    await app.script("window.toastLog = []");
    await pickInDialog(app, '[data-action="pick"]', openLocked);
    const toast = await lastShownToast(app);
    assert.equal(toast.classes, "toast error");
    assert.equal(toast.text, "This PDF is password-protected: owner-only.pdf");
    assert.equal(await app.script('return document.querySelector("#main").innerHTML'), view);
  });

  test("a second toast replaces the first and stays 6 seconds from its own start", async () => {
    // The second toast must come while the first still shows; a drag under
    // heavy load can take longer than that, and then the round tells nothing
    // and is played again.
    for (let round = 1; ; round += 1) {
      // A toast of an earlier round or test must not hide in the middle of this one.
      await waitForScript(app, 'return document.querySelector("#toast").classList.contains("hidden")');
      await app.script("window.toastLog = []");
      await dropFiles([notPdf]);
      await waitForScript(app, "return window.toastLog.length > 0");
      // The drag itself takes a few seconds: the second toast comes well after the first.
      await dropFiles([damaged]);
      await waitForScript(app, 'return window.toastLog.some((e) => e.text.startsWith("Could not read"))');
      await sleep(7000);
      const log = await app.script("return window.toastLog");
      const first = log.find((e) => e.text === "Only PDF files are supported");
      const second = log.find((e) => e.text === "Could not read file: damaged.pdf");
      assert.ok(first && second, JSON.stringify(log));
      if (second.at - first.at > 5500 && round < 3) continue;
      const hidden = log.filter((e) => e.at > first.at && e.classes.includes("hidden"));
      assert.equal(first.classes, "toast error");
      assert.ok(second.at - first.at > 1000, JSON.stringify(log));
      assert.equal(hidden.length, 1, JSON.stringify(log));
      const shown = hidden[0].at - second.at;
      assert.ok(shown >= 5950 && shown < 6500, `hidden ${shown} ms after the second toast`);
      return;
    }
  });

  test("runBusy: while busy nothing else starts, a failure shows errGeneric and the view comes back", async () => {
    const doomed = path.join(files, "vanishing.pdf");
    writePdf(doomed, { pages: 1 });
    await openTool(app, "compress");
    await pickInDialog(app, '[data-action="pick"]', doomed);
    await waitForScript(app, 'return document.querySelector(".file-name")?.textContent === "vanishing.pdf"');
    unlinkSync(doomed);
    // Every state the primary button passes through; the moment it turns
    // busy, a click on "Change file" and one on the sidebar, which the busy
    // frame must ignore.
    await app.script(`
      window.busyLog = [];
      const main = document.querySelector("#main");
      window.busyObserver = new MutationObserver(() => {
        const button = document.querySelector('[data-action="compress"]');
        if (!button) return;
        window.busyLog.push(button.disabled + " " + button.textContent);
        if (button.disabled) {
          document.querySelector('[data-action="pick"]').click();
          document.querySelector('#tools [data-tool="merge"]').click();
        }
      });
      window.busyObserver.observe(main, { childList: true, subtree: true });`);
    await app.script("window.toastLog = []");
    await app.driver.findElement(By.css('[data-action="compress"]')).click();
    await saveInFolder(dialogTitles.save, files);
    const toast = await lastShownToast(app);
    assert.equal(toast.classes, "toast error");
    assert.match(toast.text, /^Something went wrong: .*No such file or directory \(os error 2\)$/);
    const states = await app.script("window.busyObserver.disconnect(); return window.busyLog");
    assert.deepEqual(states, ["true Working…", "false Compress & save"]);
    assert.equal(await app.script('return document.querySelector("#tools .active").dataset.tool'), "compress");
    await assert.rejects(findDialog(dialogTitles.open, { timeoutMs: 1500 }));
    assert.equal(await app.text(".file-name"), "vanishing.pdf");
  });

  test("a tool without drop shows no overlay and ignores the drop; a tool with drop shows it", async () => {
    await app.script(`
      window.overlayShown = 0;
      const overlay = document.querySelector("#drop-overlay");
      new MutationObserver(() => { if (!overlay.classList.contains("hidden")) window.overlayShown += 1; })
        .observe(overlay, { attributes: true });`);
    await openTool(app, "protect");
    await dropFiles([plain], { drop: false });
    await dropFiles([plain]);
    assert.equal(await app.script("return window.overlayShown"), 0);
    assert.equal(await app.text("#main .soon-card strong"), "Coming soon");

    await openTool(app, "compress");
    await dropFiles([plain], { drop: false });
    assert.ok((await app.script("return window.overlayShown")) > 0);
    assert.equal(await app.script('return document.querySelector("#drop-overlay").className'), "drop-overlay hidden");
    assert.equal(await app.text("#drop-overlay"), "Release to add files");
  });
});

describe("languages", () => {
  test("the first start on a Polish system is Polish", async () => {
    for (const [env, lang, merge] of [
      [{ LANGUAGE: "pl_PL", LANG: "pl_PL.UTF-8" }, "pl", "Połącz PDF"],
      [{ LANGUAGE: "de_DE", LANG: "de_DE.UTF-8" }, "en", "Merge PDF"],
    ]) {
      const app = await startApp({ env });
      try {
        assert.equal(await app.script("return document.documentElement.lang"), lang);
        assert.equal(await app.script('return localStorage.getItem("lang")'), lang);
        assert.equal(await app.script('return document.querySelector("#lang").value'), lang);
        assert.equal(await app.text('#tools [data-tool="merge"] span'), merge);
      } finally {
        await app.quit();
      }
    }
  });

  test("switching the language re-renders at once and survives a restart", async () => {
    const home = makeHome();
    try {
      const app = await startApp({ home });
      try {
        await openTool(app, "protect");
        await app.driver.findElement(By.css('#lang option[value="pl"]')).click();
        await waitForScript(app, 'return document.documentElement.lang === "pl"');
        assert.equal(await app.text('#tools [data-tool="protect"] span'), "Zabezpiecz");
        assert.equal(await app.text("#tools .soon"), "wkrótce");
        assert.equal(await app.text("#main .soon-card strong"), "Już wkrótce");
        assert.equal(await app.text(".offline-badge span"), "100% offline – pliki nie opuszczają komputera");
        assert.equal(await app.text("#drop-overlay"), "Upuść, aby dodać pliki");
      } finally {
        await app.quit();
      }
      const again = await startApp({ home });
      try {
        assert.equal(await again.script("return document.documentElement.lang"), "pl");
        assert.equal(await again.text('#tools [data-tool="merge"] span'), "Połącz PDF");
        assert.equal(await again.script('return document.querySelector("#lang").value'), "pl");
      } finally {
        await again.quit();
      }
    } finally {
      removeHome(home);
    }
  });
});

describe("colour schemes", () => {
  for (const [scheme, env, bg, panel] of [
    ["light", {}, "rgb(246, 247, 251)", "rgb(255, 255, 255)"],
    ["dark", { GTK_THEME: "Adwaita:dark" }, "rgb(17, 19, 24)", "rgb(26, 29, 36)"],
  ]) {
    test(`the ${scheme} scheme follows the system`, async () => {
      const app = await startApp({ env });
      try {
        assert.equal(await app.script('return matchMedia("(prefers-color-scheme: dark)").matches'), scheme === "dark");
        await openTool(app, "protect");
        const colours = await app.script(`return {
          bg: getComputedStyle(document.body).backgroundColor,
          panel: getComputedStyle(document.querySelector(".soon-card")).backgroundColor }`);
        assert.deepEqual(colours, { bg, panel });
        await saveScreenshot(app, `scheme-${scheme}`);
      } finally {
        await app.quit();
      }
    });
  }
});
