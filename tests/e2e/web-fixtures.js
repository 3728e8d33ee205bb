// Helpers for the front end's end-to-end tests: small PDFs built in code,
// recorders for the toast and the drop overlay, and steps through the real
// interface (sidebar, dialogs, drops).
//
//   writePdf(file, { pages, filler, label, rotate, mediaBox })  a valid PDF, page n showing "<label> <n>"
//   await pageLabels(file)            each page's "<label> <n>" as the written file holds it
//   await pageBoxes(file)             each page's { rotate, mediaBox } as the written file holds it
//   encryptPdf(input, output, user)   qpdf encryption; an empty user password opens without one
//   await openTool(app, id)           click the sidebar button
//   await waitForScript(app, js)      poll until the script returns a truthy value
//   await recordToasts(app)           afterwards app.script("return window.toastLog")
//   await lastShownToast(app)         the newest toast as it was shown ({ classes, text }), waiting for one;
//                                     its hiding 6 s later does not hide it from a slow test
//   await toastOverBars(app)          what the shown toast covers of the main view's bars and their
//                                     buttons (a list of texts, empty when nothing), and its box
//   await dropFiles(paths, { drop })  a real drag from the drag-source program onto the window
//   await readyDrop(paths)            the same drop made ready ahead and made quick: await its drop(),
//                                     then its stop()
//   await pickInDialog(app, selector, file)   click an element that opens the file dialog, choose
//   await saveScreenshot(app, name)   into $VELLOMAR_SCREENSHOT_DIR as name.png, when it is set
//   await pageImages(file)            each page's { width, height, images: [{ filter, pixelWidth, pixelHeight,
//                                     x, y, drawWidth, drawHeight, bytes }] }: the image XObjects it draws and
//                                     where (page points, from the lower-left corner)
//   await renderPage(file, n, dpi)    page n (from 1) rendered by pdftoppm: { width, height, rgb(x, y) } in pixels
//   await renderPageToSize(file, n, width, height)   the same, its crop box scaled to that many pixels
//   await convertImage(args)          ImageMagick's convert with these arguments
//   await realPointer(app), await centreOf(app, selector)   real pointer input (see there)
//   writeLargePdf(file, { label, megabytes, trailer, cut })   one page and a stream of that many
//                                     megabytes that is a hole in the file (sparse: no disk, no time)
//   watchRead(app, file)              { started, ended } of the shell's read of the file, from now on
//   readGateEnv(folder)               startApp's env that preloads the read gate (tools/read_gate.c)
//   gateRead(app, file)               { held, release() }: the shell's next read of file (named "gated-…")
//                                     is held until release(); held resolves once it is
//   releaseReadGates()                releases every gate not released yet (for teardown)
//   webProcessKiB(app, pids)          { rss, peak } of the app's web process, in KiB (pids: webProcesses(app))
//   resetWebProcessPeak(app)          its peak set back to its current size; false when refused

import { execFile } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync, writeSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

import { deflateSync } from "node:zlib";

import {
  PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFRawStream, StandardFonts, decodePDFRawStream, degrees, rgb,
} from "pdf-lib";
import { By } from "selenium-webdriver";

import { pdfText } from "../fixtures/pdf.js";
import { chooseInDialog, dialogTitles, findWindow, startDragSource, windowGeometry, xdotool } from "./desktop.js";
import { buildDir, processesOf, sleep, waitFor } from "./harness.js";

const run = promisify(execFile);

export function writePdf(file, options) {
  writeFileSync(file, pdfText(options), "latin1");
}

// The decoded content streams of a page, joined.
function pageContent(page) {
  const contents = page.node.Contents();
  const streams = contents instanceof PDFArray ? contents.asArray().map((ref) => page.doc.context.lookup(ref)) : [contents];
  return streams
    .map((stream) => {
      if (!(stream instanceof PDFRawStream)) return "";
      const filter = stream.dict.lookup(PDFName.of("Filter"));
      const bytes = filter ? decodePDFRawStream(stream).decode() : stream.contents;
      return Buffer.from(bytes).toString("latin1");
    })
    .join("\n");
}

// `pages` pages (one by default), each showing "<label> 1" from one shared
// content stream, and an object no page uses: a stream of
// `megabytes` with its length written out, so that only reading the file
// takes long, not parsing it. The stream's data is a hole in the file (zeros
// when read), which costs no disk space and no time to write. `trailer` is
// added to the trailer's dictionary (an /Encrypt entry makes the file one
// that is refused as encrypted); `cut` ends the file right after the
// stream's data, with no cross-reference table or trailer (a damaged file).
export function writeLargePdf(file, { label, megabytes, trailer = "", cut = false, pages = 1 }) {
  const fd = openSync(file, "w");
  let offset = 0;
  const offsets = [];
  const put = (data) => {
    const bytes = typeof data === "string" ? Buffer.from(data, "latin1") : data;
    writeSync(fd, bytes, 0, bytes.length, offset);
    offset += bytes.length;
  };
  const object = (text) => {
    offsets.push(offset);
    put(`${offsets.length} 0 obj\n${text}\nendobj\n`);
  };
  const content = `BT /F1 24 Tf 72 720 Td (${label} 1) Tj ET\n`;
  put("%PDF-1.4\n");
  object("<< /Type /Catalog /Pages 2 0 R >>");
  const kids = Array.from({ length: pages }, (_, i) => `${3 + i} 0 R`).join(" ");
  object(`<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`);
  for (let i = 0; i < pages; i += 1) object(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${3 + pages} 0 R >>`);
  object(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  const length = megabytes << 20;
  offsets.push(offset);
  put(`${4 + pages} 0 obj\n<< /Length ${length} >>\nstream\n`);
  offset += length;
  if (cut) {
    put("\n");
  } else {
    put("\nendstream\nendobj\n");
    const xref = offset;
    put(`xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n`);
    for (const start of offsets) put(`${String(start).padStart(10, "0")} 00000 n \n`);
    put(`trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R ${trailer}>>\nstartxref\n${xref}\n%%EOF\n`);
  }
  closeSync(fd);
}

// Whether one of the processes `pids` holds `file` open. The shell reads a
// whole file in one go and closes it, so this is true while it reads it.
function holdsOpen(pids, file) {
  return pids.some((pid) => {
    let fds = [];
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      return false;
    }
    return fds.some((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`) === file;
      } catch {
        return false;
      }
    });
  });
}

// Follows the shell's read of `file` from now on: `started` once it holds the
// file open, `ended` once it has let it go again.
export function watchRead(app, file) {
  const read = { started: false, ended: false };
  const pids = processesOf(app.home);
  const timer = setInterval(() => {
    const open = holdsOpen(pids, file);
    if (open) read.started = true;
    else if (read.started) {
      read.ended = true;
      clearInterval(timer);
    }
  }, 10);
  // A test that fails before the read ends leaves no timer running.
  timer.unref();
  return read;
}

// The read gate: a library preloaded into the application that holds the
// web process's first read of each opening of a file named "gated-…" until
// the test lets it go, so a test can make its next step while the read is
// certainly still going, however fast the machine reads. `folder` is where
// the gate and the test leave their markers.
const gatedPrefix = "gated-";

export function readGateEnv(folder) {
  mkdirSync(folder, { recursive: true });
  const library = path.join(buildDir(), "tests/e2e/tools/read_gate.so");
  return {
    LD_PRELOAD: [process.env.LD_PRELOAD, library].filter(Boolean).join(" "),
    VELLOMAR_TEST_READ_GATE: folder,
  };
}

const openGates = new Set();

// Holds the shell's next read of `file` (the app started with readGateEnv):
// `held` resolves once the read is under way and held; release() lets it go
// (again is harmless). Until the next gateRead of the file, its reads are not
// held; a file named so is read only through a gate (else it waits two minutes).
export function gateRead(app, file) {
  const folder = app.env.VELLOMAR_TEST_READ_GATE;
  const name = path.basename(file);
  if (!folder) throw new Error("the app was not started with readGateEnv");
  if (!name.startsWith(gatedPrefix)) throw new Error(`only files named ${gatedPrefix}… are gated: ${name}`);
  const reading = path.join(folder, `${name}.reading`);
  const go = path.join(folder, `${name}.go`);
  rmSync(reading, { force: true });
  rmSync(go, { force: true });
  const release = () => {
    openGates.delete(release);
    writeFileSync(go, "");
  };
  openGates.add(release);
  const held = waitFor(() => existsSync(reading), `the shell's read of ${name} to be held`, 60000);
  // A test that fails before it awaits `held` leaves no unhandled rejection.
  held.catch(() => {});
  return { held, release };
}

export function releaseReadGates() {
  for (const release of [...openGates]) release();
}

// The resident size and its peak (VmRSS, VmHWM) of the app's web process:
// the page, its workers and the shell's file reads all live there.
export function webProcesses(app) {
  return processesOf(app.home).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "latin1").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

export function webProcessKiB(app, pids = webProcesses(app)) {
  const sizes = { rss: 0, peak: 0 };
  for (const pid of pids) {
    let status = "";
    try {
      status = readFileSync(`/proc/${pid}/status`, "latin1");
    } catch {
      continue;
    }
    const field = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0);
    sizes.rss = Math.max(sizes.rss, field("VmRSS"));
    sizes.peak = Math.max(sizes.peak, field("VmHWM"));
  }
  return sizes;
}

// "5" into clear_refs sets a process's VmHWM back to its VmRSS.
export function resetWebProcessPeak(app) {
  const pids = webProcesses(app);
  try {
    for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, "5");
  } catch {
    return false;
  }
  return pids.length > 0;
}

export async function pageLabels(file) {
  const doc = await PDFDocument.load(readFileSync(file));
  return doc.getPages().map((page) => /\((.*?)\) Tj/.exec(pageContent(page))?.[1] ?? null);
}

export async function pageBoxes(file) {
  const doc = await PDFDocument.load(readFileSync(file));
  return doc.getPages().map((page) => {
    const { x, y, width, height } = page.getMediaBox();
    return { rotate: page.getRotation().angle, mediaBox: [x, y, x + width, y + height] };
  });
}

export async function encryptPdf(input, output, userPassword) {
  await run("qpdf", ["--encrypt", userPassword, "owner-secret", "256", "--", input, output]);
}

export async function waitForScript(app, source, { timeoutMs = 15000, what = source } = {}) {
  return waitFor(() => app.script(source), what, timeoutMs);
}

// A click on the element `selector` names; the toast goes first, since it
// covers the bottom right of the view.
export async function clickPastToast(app, selector) {
  await app.script('document.querySelector("#toast").classList.add("hidden")');
  await app.driver.findElement(By.css(selector)).click();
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

export async function lastShownToast(app, { timeoutMs = 15000 } = {}) {
  return waitForScript(app, 'return window.toastLog.filter((t) => !t.classes.includes("hidden")).at(-1)', {
    timeoutMs,
    what: "a toast",
  });
}

export async function toastOverBars(app) {
  // Scroll events reach the page's handlers before the next frame.
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))");
  return app.script(`const toast = document.querySelector("#toast");
    if (toast.classList.contains("hidden")) return null;
    const t = toast.getBoundingClientRect();
    const covered = [];
    for (const bar of document.querySelectorAll("#main .bar")) {
      const r = bar.getBoundingClientRect();
      if (r.height > 0 && r.left < t.right && r.right > t.left && r.top < t.bottom && r.bottom > t.top) {
        covered.push("the toast over a bar at " + Math.round(r.top) + "-" + Math.round(r.bottom));
      }
    }
    for (const button of document.querySelectorAll("#main .bar button")) {
      const b = button.getBoundingClientRect();
      if (b.height === 0 || b.top < 0 || b.bottom > window.innerHeight) continue;
      const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
      if (!button.contains(hit)) covered.push(button.textContent + " under " + (hit?.closest("#toast") ? "the toast" : hit?.tagName));
    }
    return { covered, toast: { left: t.left, right: t.right, top: t.top, bottom: t.bottom }, width: window.innerWidth };`);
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

// A drop made ready ahead: the drag-source program started and the target
// found, so that `drop()` lands as soon as a quick drag can make it.
export async function readyDrop(paths) {
  const source = await startDragSource(paths);
  const target = await windowCentre();
  return { drop: () => source.dragTo(target, { quick: true }), stop: () => source.stop() };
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

// The matrix product a × b of PDF matrices [a b c d e f].
function multiply([a1, b1, c1, d1, e1, f1], [a2, b2, c2, d2, e2, f2]) {
  return [
    a1 * a2 + b1 * c2,
    a1 * b2 + b1 * d2,
    c1 * a2 + d1 * c2,
    c1 * b2 + d1 * d2,
    e1 * a2 + f1 * c2 + e2,
    e1 * b2 + f1 * d2 + f2,
  ];
}

// Follows q, Q and cm to each Do of an image; an unrotated image's unit
// square lands at (e, f) with size a × d.
export async function pageImages(file) {
  const doc = await PDFDocument.load(readFileSync(file));
  return doc.getPages().map((page) => {
    const xobjects = page.node.Resources()?.lookup(PDFName.of("XObject"), PDFDict);
    const images = [];
    const stack = [];
    let matrix = [1, 0, 0, 1, 0, 0];
    let operands = [];
    for (const token of pageContent(page).split(/\s+/).filter(Boolean)) {
      if (/^[-+.\d]/.test(token)) operands.push(Number(token));
      else if (token.startsWith("/")) operands.push(token.slice(1));
      else {
        if (token === "q") stack.push(matrix);
        else if (token === "Q") matrix = stack.pop();
        else if (token === "cm") matrix = multiply(operands.slice(-6), matrix);
        else if (token === "Do") {
          const stream = xobjects.lookup(PDFName.of(operands.at(-1)));
          const number = (key) => stream.dict.lookup(PDFName.of(key), PDFNumber).asNumber();
          images.push({
            filter: stream.dict.lookup(PDFName.of("Filter"))?.toString(),
            pixelWidth: number("Width"),
            pixelHeight: number("Height"),
            x: matrix[4],
            y: matrix[5],
            drawWidth: matrix[0],
            drawHeight: matrix[3],
            bytes: Buffer.from(stream.contents),
          });
        }
        operands = [];
      }
    }
    return { width: page.getWidth(), height: page.getHeight(), images };
  });
}

export async function renderPage(file, pageNumber, dpi) {
  return pdftoppm(file, pageNumber, ["-r", String(dpi)]);
}

// Page n's crop box drawn by pdftoppm at exactly width × height pixels.
export async function renderPageToSize(file, pageNumber, width, height) {
  return pdftoppm(file, pageNumber, ["-cropbox", "-scale-to-x", String(width), "-scale-to-y", String(height)]);
}

async function pdftoppm(file, pageNumber, sizing) {
  const { stdout } = await run(
    "pdftoppm",
    [...sizing, "-f", String(pageNumber), "-l", String(pageNumber), "-singlefile", file],
    { encoding: "buffer", maxBuffer: 1 << 28 },
  );
  // P6 <width> <height> 255, one whitespace byte, then RGB.
  const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(stdout.subarray(0, 64).toString("latin1"));
  const [, width, height] = header.map(Number);
  const start = header[0].length;
  const rgb = (x, y) => {
    const at = start + 3 * (Math.round(y) * width + Math.round(x));
    return [stdout[at], stdout[at + 1], stdout[at + 2]];
  };
  return { width, height, rgb };
}

export async function convertImage(args) {
  await run("convert", args, { maxBuffer: 1 << 24 });
}

// ---- real pointer input (xdotool), in the page's CSS pixels ----
//
//   const pointer = await realPointer(app)   finds where the page lies on the screen
//   await pointer.moveTo({ x, y })           moves there and waits until the page has seen it
//   await pointer.press(button); await pointer.release(button)   X buttons: 1 left, 3 right
//   await pointer.park()                     moves the pointer out of the way, over the sidebar
//   await centreOf(app, selector, { fx, fy })   a point of the element, fx/fy of its width/height
//                                            (0.5 each by default), scrolled into view first

export async function realPointer(app) {
  await app.script(`
    if (!window.pointerSeen) {
      window.pointerSeen = { x: -1, y: -1, count: 0 };
      window.pointerPresses = { down: 0, up: 0, buttons: [] };
      window.addEventListener("pointermove", (event) => {
        window.pointerSeen = { x: event.clientX, y: event.clientY, count: window.pointerSeen.count + 1 };
      }, true);
      window.addEventListener("pointerdown", (event) => {
        window.pointerPresses.down += 1;
        window.pointerPresses.buttons.push(event.button);
      }, true);
      window.addEventListener("pointerup", () => (window.pointerPresses.up += 1), true);
    }`);
  const ratio = await app.script("return window.devicePixelRatio");
  if (ratio !== 1) throw new Error(`pointer input expects a device pixel ratio of 1, not ${ratio}`);
  const centre = await windowCentre();
  const seenAt = async (screen) => {
    const before = await app.script("return window.pointerSeen.count");
    await xdotool("mousemove", screen.x, screen.y);
    return waitForScript(app, `const seen = window.pointerSeen; return seen.count > ${before} && seen`, {
      what: "the page to see the pointer",
    });
  };
  const buttonChange = async (kind, act) => {
    const before = await app.script(`return window.pointerPresses.${kind}`);
    await act();
    await waitForScript(app, `return window.pointerPresses.${kind} > ${before}`, { what: `the page to see the pointer ${kind}` });
  };
  await seenAt({ x: centre.x + 7, y: centre.y + 7 });
  const seen = await seenAt(centre);
  const origin = { x: centre.x - seen.x, y: centre.y - seen.y };
  const pointer = {
    origin,
    async moveTo({ x, y }) {
      const now = await app.script("return window.pointerSeen");
      if (now.x === Math.round(x) && now.y === Math.round(y)) return;
      await seenAt({ x: Math.round(origin.x + x), y: Math.round(origin.y + y) });
    },
    async press(button = 1) {
      await buttonChange("down", () => xdotool("mousedown", button));
    },
    async release(button = 1) {
      await buttonChange("up", () => xdotool("mouseup", button));
    },
    async park() {
      const sidebar = await centreOf(app, "#tools", { fy: 0.9 });
      await pointer.moveTo(sidebar);
    },
  };
  return pointer;
}

export async function centreOf(app, selector, { fx = 0.5, fy = 0.5 } = {}) {
  const point = await app.script(
    `const element = document.querySelector(arguments[0]);
     if (!element) return null;
     const box = element.getBoundingClientRect();
     if (box.top < 0 || box.bottom > window.innerHeight) element.scrollIntoView({ block: "center" });
     const r = element.getBoundingClientRect();
     return { x: Math.round(r.left + r.width * arguments[1]), y: Math.round(r.top + r.height * arguments[2]) };`,
    selector,
    fx,
    fy,
  );
  if (!point) throw new Error(`no element ${selector}`);
  return point;
}

// ---- real pointer input, images and drawn images (the Sign tool) ----
//
//   await elementPoint(app, selector, { fx, fy })  a point in the element's box (fractions of its
//                                                  width and height), in the page's client pixels
//   await pointerDrag([p0, p1, ...])               press at p0, move through the rest, release
//   await pointerClick(p)                          press and release at p
//   writePng(file, width, height, pixel)           an RGBA PNG; pixel(x, y) -> [r, g, b, a]
//   writeMixedPdf(file, pages)                     pages [{ size, rotate, mediaBox, cropBox, userUnit, label }]
//   imageDrawings(file, pageIndex)                 the image XObjects page `pageIndex` draws, each
//                                                  { ref, matrix } (the CTM at its Do)
//   imageObjectCount(file)                         image XObjects in the file, not counting soft masks
//   await renderCropBox(file, pageIndex, dpi)      pdftoppm's rendering of the crop box as { width, height, rgb }

export async function elementPoint(app, selector, { fx = 0.5, fy = 0.5 } = {}) {
  const rect = await app.script(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { left: r.left, top: r.top, width: r.width, height: r.height };`,
    selector,
  );
  return { x: rect.left + rect.width * fx, y: rect.top + rect.height * fy };
}

// The view fills the window, which has no decorations without a window manager.
async function screenPoint({ x, y }) {
  mainWindow ??= await findWindow("Vellomar");
  const g = await windowGeometry(mainWindow);
  return { x: g.x + Math.round(x), y: g.y + Math.round(y) };
}

export async function pointerDrag(points, { steps = 6, stepMs = 25 } = {}) {
  const screen = [];
  for (const point of points) screen.push(await screenPoint(point));
  await xdotool("mousemove", screen[0].x, screen[0].y);
  await sleep(150);
  await xdotool("mousedown", 1);
  await sleep(80);
  for (let i = 1; i < screen.length; i += 1) {
    const [from, to] = [screen[i - 1], screen[i]];
    for (let step = 1; step <= steps; step += 1) {
      await xdotool("mousemove", Math.round(from.x + ((to.x - from.x) * step) / steps),
        Math.round(from.y + ((to.y - from.y) * step) / steps));
      await sleep(stepMs);
    }
  }
  await sleep(80);
  await xdotool("mouseup", 1);
  await sleep(80);
}

export async function pointerClick(point) {
  await pointerDrag([point]);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function writePng(file, width, height, pixel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 4 + 1);
    for (let x = 0; x < width; x += 1) {
      const [r, g, b, a] = pixel(x, y);
      raw[row + 1 + x * 4] = r;
      raw[row + 2 + x * 4] = g;
      raw[row + 3 + x * 4] = b;
      raw[row + 4 + x * 4] = a;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(raw, { level: 1 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]));
}

// Pages of their own sizes, rotations and boxes, each labelled in black.
export async function writeMixedPdf(file, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const [index, spec] of pages.entries()) {
    const page = doc.addPage(spec.size ?? [612, 792]);
    if (spec.mediaBox) page.setMediaBox(...spec.mediaBox);
    if (spec.cropBox) page.setCropBox(...spec.cropBox);
    if (spec.rotate) page.setRotation(degrees(spec.rotate));
    if (spec.userUnit) page.node.set(PDFName.of("UserUnit"), PDFNumber.of(spec.userUnit));
    const { x, y } = (spec.cropBox ? page.getCropBox() : page.getMediaBox());
    page.drawText(spec.label ?? `Page ${index + 1}`, { x: x + 30, y: y + 30, size: 18, font, color: rgb(0, 0, 0) });
  }
  writeFileSync(file, await doc.save());
}

const concatMatrix = (m, n) => [
  m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],
  m[2] * n[0] + m[3] * n[2], m[2] * n[1] + m[3] * n[3],
  m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5],
];

export async function imageDrawings(file, pageIndex) {
  const doc = await PDFDocument.load(readFileSync(file));
  const page = doc.getPage(pageIndex);
  const xobjects = page.node.Resources()?.lookup(PDFName.of("XObject"));
  const images = new Map();
  for (const [name, ref] of xobjects?.entries() ?? []) {
    const object = doc.context.lookup(ref);
    if (object?.dict?.lookup?.(PDFName.of("Subtype")) === PDFName.of("Image")) images.set(name.asString(), ref.toString());
  }
  // The graphics state's matrix followed through q, Q and cm up to each Do.
  const drawings = [];
  let ctm = [1, 0, 0, 1, 0, 0];
  const stack = [];
  const operands = [];
  for (const token of pageContent(page).split(/\s+/).filter(Boolean)) {
    if (token === "q") stack.push(ctm);
    else if (token === "Q") ctm = stack.pop() ?? [1, 0, 0, 1, 0, 0];
    else if (token === "cm") ctm = concatMatrix(operands.slice(-6).map(Number), ctm);
    else if (token === "Do" && images.has(operands.at(-1))) drawings.push({ ref: images.get(operands.at(-1)), matrix: ctm });
    if (/^[a-zA-Z'"*]+$/.test(token) && !token.startsWith("/")) operands.length = 0;
    else operands.push(token);
  }
  return drawings;
}

export async function imageObjectCount(file) {
  const doc = await PDFDocument.load(readFileSync(file));
  const images = doc.context
    .enumerateIndirectObjects()
    .filter(([, object]) => object instanceof PDFRawStream && object.dict.lookup(PDFName.of("Subtype")) === PDFName.of("Image"));
  const masks = new Set(images.map(([, object]) => object.dict.get(PDFName.of("SMask"))?.toString()).filter(Boolean));
  return images.filter(([ref]) => !masks.has(ref.toString())).length;
}

export async function renderCropBox(file, pageIndex, dpi) {
  const { stdout } = await run("pdftoppm", ["-cropbox", "-r", String(dpi), "-f", String(pageIndex + 1), "-l", String(pageIndex + 1), file],
    { encoding: "buffer", maxBuffer: 1 << 28 });
  // P6 <width> <height> 255 <rgb>
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(stdout.subarray(0, 40).toString("latin1"));
  return { width: Number(header[1]), height: Number(header[2]), rgb: stdout.subarray(header[0].length) };
}
