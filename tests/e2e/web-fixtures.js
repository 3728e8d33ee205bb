// Helpers for the front end's end-to-end tests: small PDFs built in code,
// recorders for the toast and the drop overlay, and steps through the real
// interface (sidebar, dialogs, drops).
//
//   writePdf(file, { pages, filler })  a valid PDF with uncompressed page contents
//   encryptPdf(input, output, user)   qpdf encryption; an empty user password opens without one
//   await openTool(app, id)           click the sidebar button
//   await waitForScript(app, js)      poll until the script returns a truthy value
//   await recordToasts(app)           afterwards app.script("return window.toastLog")
//   await dropFiles(paths, { drop })  a real drag from the drag-source program onto the window
//   await pickInDialog(app, selector, file)   click an element that opens the file dialog, choose
//   await saveScreenshot(app, name)   into $VELLOMAR_SCREENSHOT_DIR as name.png, when it is set

import { execFile } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

import { By } from "selenium-webdriver";

import { chooseInDialog, dialogTitles, findWindow, startDragSource, windowGeometry } from "./desktop.js";
import { sleep } from "./harness.js";

const run = promisify(execFile);

export function writePdf(file, { pages = 1, filler = 0 } = {}) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", null];
  const kids = [];
  for (let i = 0; i < pages; i += 1) {
    const content = `BT /F1 24 Tf 72 720 Td (Page ${i + 1}) Tj ET\n` + "0 0 m 1 1 l S\n".repeat(filler);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    const contentId = objects.length;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${contentId} 0 R >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages} >>`;
  let body = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((object, i) => {
    offsets.push(body.length);
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, "0")} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(file, body, "latin1");
}

export async function encryptPdf(input, output, userPassword) {
  await run("qpdf", ["--encrypt", userPassword, "owner-secret", "256", "--", input, output]);
}

export async function waitForScript(app, source, { timeoutMs = 15000, what = source } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await app.script(source);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${what}`);
    await sleep(100);
  }
}

export async function openTool(app, id) {
  await app.driver.findElement(By.css(`#tools [data-tool="${id}"]`)).click();
}

export async function recordToasts(app) {
  await app.script(`
    window.toastLog = [];
    const toast = document.querySelector("#toast");
    const note = () => window.toastLog.push({
      at: performance.now(), classes: toast.className, text: toast.textContent,
    });
    new MutationObserver(note).observe(toast, { attributes: true, childList: true, subtree: true });`);
}

let mainWindow;

async function windowCentre() {
  mainWindow ??= await findWindow("Vellomar");
  const g = await windowGeometry(mainWindow);
  return { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) };
}

export async function dropFiles(paths, { drop = true } = {}) {
  const source = await startDragSource(paths);
  try {
    await source.dragTo(await windowCentre(), { drop });
  } finally {
    await source.stop();
  }
}

export async function pickInDialog(app, selector, file) {
  await app.driver.findElement(By.css(selector)).click();
  await chooseInDialog(dialogTitles.open, file);
}

export function resetMainWindow() {
  mainWindow = undefined;
}

export async function saveScreenshot(app, name) {
  const dir = process.env.VELLOMAR_SCREENSHOT_DIR;
  if (!dir) return;
  // Let the last change reach the screen first.
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))");
  await sleep(200);
  writeFileSync(path.join(dir, `${name}.png`), await app.driver.takeScreenshot(), "base64");
}
