// Pages whose images need PDF.js's own decoders, JBIG2 and JPEG 2000 (with
// and without a soft mask), and JPEGs, which the page renderers decode
// natively where PDF.js allows it (RGB, grey) and leave to PDF.js otherwise
// (CMYK), drawn in the real window as pdftoppm draws them:
// Organize's thumbnail and Sign's page image of each, compared block by
// block. Small pages made here cover a fresh clone; the shared corpus adds
// real files (JBIG2 with globals, rotated scans, a Flate+JPX chain).

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "./bounded-test.js";

import { PDFDocument, PDFName } from "pdf-lib";

import { jbig2Page } from "../fixtures/jbig2.js";
import { startApp } from "./harness.js";
import { convertImage, openTool, pickInDialog, renderPageToSize, waitForScript, writePng } from "./web-fixtures.js";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const corpus = (name) => path.join(repoRoot, "../shared/corpus", name);
const files = mkdtempSync(path.join(os.tmpdir(), "vellomar-page-decoders-"));
const at = (name) => path.join(files, name);

// A page of `size` points: an optional background colour, then `image`
// (an image XObject's dictionary entries and its encoded bytes, with an
// optional soft mask of the same kind) drawn over the whole page.
async function writeImagePage(file, { size: [width, height], background, image }) {
  const doc = await PDFDocument.create();
  const page = doc.addPage([width, height]);
  const xobject = ({ bytes, ...entries }) => doc.context.register(doc.context.stream(bytes, { Type: "XObject", Subtype: "Image", ...entries }));
  const { smask, ...drawn } = image;
  page.node.setXObject(PDFName.of("Im0"), xobject({ ...drawn, ...(smask && { SMask: xobject(smask) }) }));
  const fill = background ? `${background.join(" ")} rg 0 0 ${width} ${height} re f ` : "";
  page.node.set(PDFName.of("Contents"), doc.context.register(doc.context.stream(`${fill}q ${width} 0 0 ${height} 0 0 cm /Im0 Do Q`)));
  writeFileSync(file, await doc.save());
}

// A JPEG 2000 code of the picture `pixel(x, y)` gives, by ImageMagick.
async function jpeg2000(name, width, height, pixel, { grey = false } = {}) {
  writePng(at(`${name}.png`), width, height, pixel);
  await convertImage([at(`${name}.png`), ...(grey ? ["-colorspace", "Gray", "-type", "Grayscale"] : []), at(`${name}.jp2`)]);
  return readFileSync(at(`${name}.jp2`));
}

// A JPEG of the picture `pixel(x, y)` gives, by ImageMagick, in `colorspace`.
async function jpeg(name, width, height, pixel, colorspace) {
  writePng(at(`${name}.png`), width, height, pixel);
  await convertImage([at(`${name}.png`), "-colorspace", colorspace, ...(colorspace === "Gray" ? ["-type", "Grayscale"] : []), "-quality", "90", at(`${name}.jpg`)]);
  return readFileSync(at(`${name}.jpg`));
}

// Colours across and down, a dark frame and a white disc: wrong channels,
// a wrong orientation or a blank image all show.
const colours = (width, height) => (x, y) => {
  if (x < 12 || y < 12 || x >= width - 12 || y >= height - 12) return [20, 20, 40, 255];
  if ((x - width / 2) ** 2 + (y - height / 2) ** 2 < (height / 5) ** 2) return [250, 250, 250, 255];
  return [Math.round((255 * x) / width), Math.round((255 * y) / height), x < width / 2 ? 200 : 40, 255];
};

const made = [
  {
    name: "JBIG2",
    file: at("jbig2.pdf"),
    async make(file) {
      const [w, h] = [800, 600];
      // A frame, a chequered column, a diagonal bar and a disc.
      const black = (x, y) =>
        x < 24 || y < 24 || x >= w - 24 || y >= h - 24 ||
        (x > 120 && x < 376 && ((x >> 6) + (y >> 6)) % 2 === 0) ||
        Math.abs(x - (4 / 3) * y) < 18 ||
        (x - 600) ** 2 + (y - 200) ** 2 < 90 ** 2;
      await writeImagePage(file, {
        size: [400, 300],
        image: { bytes: jbig2Page(w, h, black), Width: w, Height: h, ColorSpace: "DeviceGray", BitsPerComponent: 1, Filter: "JBIG2Decode" },
      });
    },
  },
  {
    name: "JPEG 2000",
    file: at("jpx.pdf"),
    async make(file) {
      const [w, h] = [400, 300];
      const bytes = await jpeg2000("jpx", w, h, colours(w, h));
      await writeImagePage(file, { size: [400, 300], image: { bytes, Width: w, Height: h, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "JPXDecode" } });
    },
  },
  {
    name: "soft-masked JPEG 2000",
    file: at("jpx-smask.pdf"),
    async make(file) {
      const [w, h] = [400, 300];
      const bytes = await jpeg2000("smask-image", w, h, colours(w, h));
      // Opaque in an ellipse, fading out towards the edges, none at the corners.
      const opacity = (x, y) => {
        const r = Math.hypot((x - w / 2) / (w / 2), (y - h / 2) / (h / 2));
        const a = Math.round(255 * Math.min(1, Math.max(0, (1 - r) * 2.5)));
        return [a, a, a, 255];
      };
      const mask = await jpeg2000("smask-mask", w, h, opacity, { grey: true });
      const image = { bytes, Width: w, Height: h, ColorSpace: "DeviceRGB", BitsPerComponent: 8, Filter: "JPXDecode" };
      const smask = { bytes: mask, Width: w, Height: h, ColorSpace: "DeviceGray", BitsPerComponent: 8, Filter: "JPXDecode" };
      await writeImagePage(file, { size: [400, 300], background: [0.9, 0.75, 0.1], image: { ...image, smask } });
    },
  },
];

for (const [colorspace, pdfSpace] of [
  ["sRGB", "DeviceRGB"],
  ["Gray", "DeviceGray"],
]) {
  made.push({
    name: `${colorspace} JPEG`,
    file: at(`jpeg-${colorspace}.pdf`),
    async make(file) {
      const [w, h] = [400, 300];
      const bytes = await jpeg(`jpeg-${colorspace}`, w, h, colours(w, h), colorspace);
      const image = { bytes, Width: w, Height: h, ColorSpace: pdfSpace, BitsPerComponent: 8, Filter: "DCTDecode" };
      await writeImagePage(file, { size: [400, 300], image });
    },
  });
}

const fromCorpus = [
  { name: "JPEG 2000 photograph", file: corpus("pdfjs__issue5481.pdf") },
  { name: "JBIG2 with globals", file: corpus("pikepdf__jbig2global.pdf") },
  { name: "Flate and JPEG 2000", file: corpus("pikepdf__pike-flate-jp2.pdf") },
  { name: "rotated JBIG2 scan", file: corpus("ocrmypdf__cardinal.pdf") },
  { name: "CMYK JPEG", file: corpus("made__jpeg-cmyk-img2pdf.pdf") },
  { name: "4096-pixel JPEG", file: corpus("made__jpeg-4096-from-webp-img2pdf.pdf") },
];

let app;

before(async () => {
  for (const { file, make } of made) await make(file);
  app = await startApp();
});

after(async () => {
  await app?.quit();
  rmSync(files, { recursive: true, force: true });
});

// Mean red, green and blue over blocks of `block` × `block` pixels of the
// area `width` × `height`; `rgb(x, y)` gives one pixel. Also run in the page.
function blockMeans(width, height, block, rgb) {
  const means = [];
  for (let by = 0; by + block <= height; by += block) {
    for (let bx = 0; bx + block <= width; bx += block) {
      const sum = [0, 0, 0];
      for (let y = by; y < by + block; y += 1) {
        for (let x = bx; x < bx + block; x += 1) {
          const pixel = rgb(x, y);
          for (let c = 0; c < 3; c += 1) sum[c] += pixel[c];
        }
      }
      means.push(sum.map((s) => s / (block * block)));
    }
  }
  return means;
}

// The block means of the image `selector` shows, as the page holds it
// (whether or not it is painted yet), and its size in pixels.
function shownBlocks(selector, block) {
  return app.driver.executeAsyncScript(
    `const [source, selector, block, done] = arguments;
     const blockMeans = eval(source);
     fetch(document.querySelector(selector).src).then((r) => r.blob()).then(createImageBitmap).then((bitmap) => {
       const canvas = document.createElement("canvas");
       canvas.width = bitmap.width;
       canvas.height = bitmap.height;
       const context = canvas.getContext("2d");
       context.drawImage(bitmap, 0, 0);
       const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
       const rgb = (x, y) => data.subarray(4 * (y * bitmap.width + x), 4 * (y * bitmap.width + x) + 3);
       done({ width: bitmap.width, height: bitmap.height, means: blockMeans(bitmap.width, bitmap.height, block, rgb) });
     }, (error) => done(String(error)));`,
    `(${blockMeans})`,
    selector,
    block,
  );
}

const blockDifference = (a, b) => a.reduce((sum, value, c) => sum + Math.abs(value - b[c]), 0) / 3;

// The first page's image `selector` against pdftoppm's drawing of the page
// at the same size: where either shows something, the two agree to within
// the renderers' smoothing, and a blank image would not.
async function assertDrawnLikePdftoppm(file, selector, block) {
  const shown = await shownBlocks(selector, block);
  assert.equal(typeof shown, "object", String(shown));
  const peer = await renderPageToSize(file, 1, shown.width, shown.height);
  assert.deepEqual([peer.width, peer.height], [shown.width, shown.height]);
  const theirs = blockMeans(peer.width, peer.height, block, peer.rgb);
  const marked = shown.means.map((ours, i) => [ours, theirs[i]]).filter(([a, b]) => Math.min(...a, ...b) < 230);
  assert.ok(marked.length > theirs.length / 10, `the page shows an image (${marked.length} of ${theirs.length} blocks)`);
  const mean = (pairs) => pairs.reduce((sum, [a, b]) => sum + blockDifference(a, b), 0) / pairs.length;
  const blank = mean(marked.map(([, b]) => [[255, 255, 255], b]));
  const difference = mean(marked);
  assert.ok(blank > 40, `a blank image would differ by ${blank.toFixed(1)} levels only`);
  assert.ok(difference < 16, `mean difference ${difference.toFixed(1)} levels over ${marked.length} blocks (a blank image: ${blank.toFixed(1)})`);
}

const cases = [
  ...made.map((c) => ({ ...c, skip: false })),
  ...fromCorpus.map((c) => ({ ...c, skip: !existsSync(c.file) && "corpus not found" })),
];

describe("Organize's thumbnail", () => {
  before(() => openTool(app, "organize"));

  for (const { name, file, skip } of cases) {
    test(`${name}: ${path.basename(file)}`, { skip }, async () => {
      await pickInDialog(app, '.dropzone, .file.single [data-action="pick"]', file);
      await waitForScript(app, `return document.querySelector(".file-name")?.textContent === ${JSON.stringify(path.basename(file))}`);
      await waitForScript(app, 'return document.querySelector(\'img[data-thumb="0"]\')?.src.startsWith("blob:")', { timeoutMs: 60000 });
      await assertDrawnLikePdftoppm(file, 'img[data-thumb="0"]', 8);
    });
  }
});

describe("Sign's page image", () => {
  before(() => openTool(app, "sign"));

  for (const { name, file, skip } of cases) {
    test(`${name}: ${path.basename(file)}`, { skip }, async () => {
      await pickInDialog(app, '[data-action="pick"]', file);
      await waitForScript(app, `return document.querySelector(".file-name")?.textContent === ${JSON.stringify(path.basename(file))}`);
      await waitForScript(app, 'return document.querySelector(\'[data-page-img="0"]\')?.src.startsWith("blob:")', { timeoutMs: 60000 });
      await assertDrawnLikePdftoppm(file, '[data-page-img="0"]', 16);
    });
  }
});
