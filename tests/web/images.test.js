import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { PDFDocument, PDFName, PDFRawStream } from "pdf-lib";

import { exifSegment, jpegSkeleton, otherSegment, pngBytes, tiffBlock } from "../fixtures/images.js";

const readFile = vi.fn();
vi.mock("../../web/assets/shell.js", () => ({ readFile: (path) => readFile(path) }));

const images = await import("../../web/tools/images.js");
const { busyState } = await import("../../web/assets/helpers.js");
const { setLanguage } = await import("../../web/i18n/language.js");
const { buildImagesPdf, embedImage, imagePlacement, imagesPdfBytes, imagesState, imagesTool, imagesView, isJpeg, isPng, readExifOrientation, reencodeImage, selectHtml } =
  images;

setLanguage("en");

describe("readExifOrientation", () => {
  const exif6 = exifSegment({ orientation: 6 });
  const cut = (bytes, length) => bytes.subarray(0, length);
  // The orientation entry's value begins 10 + 8 + 2 + 12 (one entry before) + 8 bytes into the segment.
  const valueAt = 2 + 10 + 8 + 2 + 12 + 8;

  test.each([
    ["orientation 6, big-endian header", jpegSkeleton([exif6]), 6],
    ["orientation 6, little-endian header", jpegSkeleton([exifSegment({ orientation: 6, littleEndian: true })]), 6],
    ["orientation 8 behind an APP0 segment", jpegSkeleton([otherSegment(0xe0), exifSegment({ orientation: 8 })]), 8],
    ["orientation 3 as the directory's only entry", jpegSkeleton([exifSegment({ orientation: 3, before: 0 })]), 3],
    ["orientation 6 after five other entries", jpegSkeleton([exifSegment({ orientation: 6, before: 5, littleEndian: true })]), 6],
    ["an out-of-range orientation as it stands", jpegSkeleton([exifSegment({ orientation: 513 })]), 513],
    ["orientation 1", jpegSkeleton([exifSegment({ orientation: 1 })]), 1],
    ["an EXIF block without an orientation entry", jpegSkeleton([exifSegment({ orientation: null, before: 3 })]), 1],
    ["no EXIF block at all", jpegSkeleton([otherSegment(0xe0)]), 1],
    ["first segment not a marker", Uint8Array.from([0xff, 0xd8, 0x00, ...exif6, ...new Array(20).fill(0)]), 1],
    ["the scan starts before any EXIF block", Uint8Array.from([...jpegSkeleton(), ...exif6]), 1],
    ["an APP1 that is not EXIF, then EXIF", jpegSkeleton([[0xff, 0xe1, 0, 8, 0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f], exif6]), 6],
    ["only the first EXIF block counts", jpegSkeleton([exifSegment({ orientation: null }), exif6]), 1],
    ["the directory offset points past the end", jpegSkeleton([exifSegment({ orientation: 6, directoryOffset: 5000 })]), 1],
    ["a huge directory offset", jpegSkeleton([exifSegment({ orientation: 6, directoryOffset: 0xfffffff0 })]), 1],
    ["truncated inside the TIFF header", cut(jpegSkeleton([exif6]), 16), 1],
    ["truncated inside the first entry", cut(jpegSkeleton([exif6]), 2 + 10 + 8 + 2 + 5), 1],
    ["truncated right after the orientation tag: the value reads as 0", cut(jpegSkeleton([exif6]), valueAt - 6), 0],
    ["only the start marker", Uint8Array.from([0xff, 0xd8]), 1],
    ["empty data", new Uint8Array(0), 1],
    ["a segment length beyond the end", Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0xff, 0xff, ...new Array(20).fill(0)]), 1],
    ["a zero segment length lands on its own length bytes", Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0, 0, ...exif6]), 1],
  ])("%s", (_, bytes, expected) => {
    expect(readExifOrientation(bytes)).toBe(expected);
  });

  test("the two bytes after \"Exif\" are not checked", () => {
    const segment = exifSegment({ orientation: 6 });
    segment[8] = 0x12;
    segment[9] = 0x34;
    expect(readExifOrientation(jpegSkeleton([segment]))).toBe(6);
  });

  test("a TIFF header whose first byte is not \"I\" reads big-endian", () => {
    const block = tiffBlock({ orientation: 6 });
    block[0] = 0x58;
    block[1] = 0x58;
    const body = [0x45, 0x78, 0x69, 0x66, 0, 0, ...block];
    expect(readExifOrientation(jpegSkeleton([[0xff, 0xe1, 0, body.length + 2, ...body]]))).toBe(6);
  });
});

describe("the kind of the bytes", () => {
  test.each([
    [[0xff, 0xd8, 0xff], true, false],
    [[0xff, 0xd8], true, false],
    [[0xff], false, false],
    [[0x89, 0x50, 0x4e, 0x47, 0x0d], false, true],
    [[0x89, 0x50, 0x4e], false, false],
    [[0x47, 0x49, 0x46, 0x38], false, false],
    [[], false, false],
  ])("%j: JPEG %s, PNG %s", (bytes, jpeg, png) => {
    expect(isJpeg(Uint8Array.from(bytes))).toBe(jpeg);
    expect(isPng(Uint8Array.from(bytes))).toBe(png);
  });
});

describe("imagePlacement", () => {
  const choices = (pageSizeChoice, orientationChoice, marginChoice) => ({ pageSizeChoice, orientationChoice, marginChoice });

  test.each([
    // [w, h, choices, page W, page H, scale, x, y, drawn width, drawn height]
    [400, 200, choices("a4", "auto", "small"), 841.89, 595.28, 2.004725, 20, 97.1675, 801.89, 400.945],
    [300, 400, choices("a4", "portrait", "none"), 595.28, 841.89, 1.9842666667, 0, 24.09166667, 595.28, 793.7066667],
    [400, 300, choices("fit", "auto", "large"), 396, 321, 0.75, 48, 48, 300, 225],
    [400, 300, choices("fit", "portrait", "large"), 396, 321, 0.75, 48, 48, 300, 225],
    [100, 50, choices("fit", "landscape", "none"), 75, 37.5, 0.75, 0, 0, 75, 37.5],
    [500, 500, choices("a4", "auto", "small"), 595.28, 841.89, 1.11056, 20, 143.305, 555.28, 555.28],
    [500, 500, choices("letter", "auto", "none"), 612, 792, 1.224, 0, 90, 612, 612],
    [300, 400, choices("letter", "landscape", "small"), 792, 612, 1.43, 181.5, 20, 429, 572],
    [400, 300, choices("letter", "portrait", "large"), 612, 792, 1.29, 48, 202.5, 516, 387],
    [600, 300, choices("letter", "auto", "large"), 792, 612, 1.16, 48, 132, 696, 348],
    [1, 20000, choices("a4", "auto", "small"), 595.28, 841.89, 0.0400945, 297.6199528, 20, 0.0400945, 801.89],
    [6000, 4000, choices("a4", "auto", "small"), 841.89, 595.28, 0.1336483333, 20, 30.3433333, 801.89, 534.5933333],
  ])("%i × %i px on %j", (w, h, chosen, pageWidth, pageHeight, scale, x, y, drawWidth, drawHeight) => {
    const place = imagePlacement(w, h, chosen);
    const expected = { pageWidth, pageHeight, scale, x, y, drawWidth, drawHeight };
    for (const [key, value] of Object.entries(expected)) expect(place[key], key).toBeCloseTo(value, 5);
  });
});

describe("the images view", () => {
  let nextId = 0;
  const entry = (name, url = `blob:app://localhost/${name}`) => ({ id: (nextId += 1), path: `/in/${name}`, name, bytes: new Uint8Array(0), url });
  const state = (files, pageSizeChoice = "a4", orientationChoice = "auto", marginChoice = "small") => ({
    imageFiles: files,
    pageSizeChoice,
    orientationChoice,
    marginChoice,
  });

  test("no images: header and dropzone only", () => {
    const html = imagesView(state([]), false);
    expect(html).toContain("<h1>Images to PDF</h1>");
    expect(html).toContain("Drop images here (JPG, PNG, WebP…)");
    expect(html).not.toContain('class="files"');
    expect(html).not.toContain('class="settings"');
    expect(html).not.toContain('class="bar"');
  });

  test("rows with previews, escaped names and paths, the count and the buttons", () => {
    const [a, b, c] = [entry("a.jpg"), entry('<b>"&.png'), entry("c.gif", null)];
    const html = imagesView(state([a, b, c]), false);
    expect(html).toContain('class="dropzone"');
    expect(html.match(/class="file-idx">(\d)</g)).toEqual(['class="file-idx">1<', 'class="file-idx">2<', 'class="file-idx">3<']);
    expect(html).toContain(`<img class="file-thumb" data-preview="${a.id}" src="blob:app://localhost/a.jpg" alt="" draggable="false">`);
    // A preview not made yet: an empty box, filled in later.
    expect(html).toContain(`<img class="file-thumb" data-preview="${c.id}" alt="" draggable="false">`);
    expect(html).toContain('title="/in/&lt;b&gt;&quot;&amp;.png">&lt;b&gt;&quot;&amp;.png</span>');
    expect(html).not.toContain("<b>");
    expect(html).toContain('<span class="muted">3 images</span>');
    expect(html).toContain('data-action="up" data-i="0" title="Move up" disabled>');
    expect(html).toContain('data-action="down" data-i="2" title="Move down" disabled>');
    expect(html).toContain('<button class="ghost" data-action="clear">Clear</button>');
    expect(html).toContain('<button class="primary" data-action="create">Create PDF</button>');
  });

  test("the three selects show the choices; busy disables creating", () => {
    const html = imagesView(state([entry("a.jpg")], "letter", "landscape", "none"), true);
    expect(html).toContain(
      '<label>Page size<select id="page-size"><option value="a4">A4</option><option value="letter" selected>US Letter</option>' +
        '<option value="fit">Same as image</option></select></label>',
    );
    expect(html).toContain('<option value="landscape" selected>Always landscape</option>');
    expect(html).toContain('<option value="none" selected>None</option>');
    expect(html).toContain('data-action="create" disabled>Working…</button>');
  });

  test("\"fit\" leaves the orientation out; its choice shows again afterwards", () => {
    const s = state([entry("a.jpg")], "a4", "portrait");
    const change = (id, value) => imagesTool.change({ id, value });
    const saved = { ...imagesState, imageFiles: imagesState.imageFiles };
    Object.assign(imagesState, s);
    try {
      change("page-size", "fit");
      let html = imagesView(imagesState, false);
      expect(html).not.toContain('id="orientation"');
      expect(html).not.toContain("Orientation");
      expect(html).toContain('id="margin"');
      change("page-size", "letter");
      html = imagesView(imagesState, false);
      expect(html).toContain('<option value="portrait" selected>Always portrait</option>');
      expect(imagesState).toMatchObject({ pageSizeChoice: "letter", orientationChoice: "portrait", marginChoice: "small" });
      change("margin", "large");
      change("orientation", "landscape");
      expect(imagesState).toMatchObject({ pageSizeChoice: "letter", orientationChoice: "landscape", marginChoice: "large" });
    } finally {
      Object.assign(imagesState, saved);
    }
  });

  test("while a job runs the selects change nothing and are drawn back to the job's choices", () => {
    const saved = { ...imagesState, imageFiles: imagesState.imageFiles };
    const savedRender = busyState.render;
    let renders = 0;
    busyState.render = () => {
      renders += 1;
    };
    busyState.busy = true;
    try {
      Object.assign(imagesState, state([entry("a.jpg")], "a4", "auto", "small"));
      imagesTool.change({ id: "page-size", value: "letter" });
      imagesTool.change({ id: "orientation", value: "landscape" });
      imagesTool.change({ id: "margin", value: "large" });
      expect(imagesState).toMatchObject({ pageSizeChoice: "a4", orientationChoice: "auto", marginChoice: "small" });
      expect(renders).toBe(3);
    } finally {
      busyState.busy = false;
      busyState.render = savedRender;
      Object.assign(imagesState, saved);
    }
  });

  test("selectHtml translates its options", () => {
    setLanguage("pl");
    try {
      expect(selectHtml("margin", "small", [["none", "marginNone"], ["small", "marginSmall"]])).toBe(
        '<select id="margin"><option value="none">Brak</option><option value="small" selected>Mały</option></select>',
      );
    } finally {
      setLanguage("en");
    }
  });
});

// ---- intake and the list, with the shell's read and the toast stubbed ----

function stubToast() {
  const shown = [];
  const toast = {
    className: "",
    classList: { add: () => {}, contains: () => false },
    style: {},
    getBoundingClientRect: () => ({ left: 0, right: 0, height: 0 }),
    append: () => {},
    set innerHTML(html) {
      shown.push(`${this.className} | ${html.replace(/<[^>]+>/g, "")}`);
    },
  };
  vi.stubGlobal("document", {
    querySelector: (selector) => (selector === "#toast" ? toast : null),
    querySelectorAll: (selector) => previewElements.filter((img) => selector === `.file-thumb[data-preview="${img.id}"]`),
  });
  return shown;
}

// The rows' preview images on "screen": { id, src }.
let previewElements = [];

// The web view's decoder and canvas as the worker uses them, standing in:
// a file's bytes name its pixel size ("4000x3000"); bytes without one do not
// decode. Every decode is recorded with its options.
const decodes = [];
function stubPreviewDecoder() {
  decodes.length = 0;
  vi.stubGlobal("createImageBitmap", async (blob, options) => {
    const text = await blob.text();
    const size = /(\d+)x(\d+)/.exec(text);
    decodes.push({ text, options });
    if (!size) throw new Error("The source image could not be decoded.");
    const [width, height] = [Number(size[1]), Number(size[2])];
    const { resizeWidth: w, resizeHeight: h } = options;
    return {
      width: w ?? Math.round((h * width) / height),
      height: h ?? Math.round((w * height) / width),
      close: () => {},
    };
  });
  stubOffscreenCanvas({ encode: (canvas, { type }) => new Blob([`${type} ${canvas.width}x${canvas.height}`]) });
}

// The worker's canvas: `draw(canvas, bitmap, x, y)` hears each drawing,
// `encode(canvas, options)` answers convertToBlob (and may throw).
function stubOffscreenCanvas({ draw = () => {}, encode }) {
  vi.stubGlobal(
    "OffscreenCanvas",
    class {
      constructor(width, height) {
        Object.assign(this, { width, height });
      }
      getContext() {
        return { drawImage: (bitmap, x, y) => draw(this, bitmap, x, y) };
      }
      async convertToBlob(options) {
        return encode(this, options);
      }
    },
  );
}

describe("adding and removing images", () => {
  let shown;
  let urls;
  let renders;

  beforeEach(() => {
    shown = stubToast();
    urls = { made: [], released: [] };
    let next = 0;
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
      const url = `blob:test/${(next += 1)}`;
      urls.made.push(url);
      return url;
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => urls.released.push(url));
    renders = 0;
    busyState.render = () => {
      renders += 1;
    };
    readFile.mockReset();
    readFile.mockImplementation(async (path) => {
      if (path.includes("gone")) throw new Error("No such file or directory");
      return new TextEncoder().encode(`bytes of ${path}, 4000x3000 px`);
    });
    stubPreviewDecoder();
    previewElements = [];
    imagesState.imageFiles.length = 0;
  });

  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    imagesState.imageFiles.length = 0;
    busyState.render = () => {};
  });

  test("images by extension in any case, one refusal for the rest, a failed read named, one render", async () => {
    await imagesTool.drop(["/p/a.JPG", "/p/notes.txt", "/p/b.webp", "/p/gone.png", "/p/c.pdf", "/p/d.Gif", "/p/e.bmp", "/p/a.JPG"]);
    expect(imagesState.imageFiles.map((e) => e.name)).toEqual(["a.JPG", "b.webp", "d.Gif", "e.bmp", "a.JPG"]);
    expect(shown).toEqual([
      "toast error | Only images are supported (JPG, PNG, WebP, GIF, BMP)",
      "toast error | Could not read file: gone.png",
    ]);
    expect(readFile.mock.calls.map(([p]) => p)).toEqual(["/p/a.JPG", "/p/b.webp", "/p/gone.png", "/p/d.Gif", "/p/e.bmp", "/p/a.JPG"]);
    expect(renders).toBe(1);
    const [first] = imagesState.imageFiles;
    expect(first.path).toBe("/p/a.JPG");
    expect(new TextDecoder().decode(first.bytes)).toBe("bytes of /p/a.JPG, 4000x3000 px");
    await vi.waitFor(() => expect(urls.made).toHaveLength(5));
    expect(imagesState.imageFiles.map((e) => e.url)).toEqual(urls.made);
    expect(new Set(urls.made).size).toBe(5);
  });

  test("each preview is decoded at preview size, upright sides as the decoder gives them, and filled into its row", async () => {
    readFile.mockImplementation(async (path) => new TextEncoder().encode(path));
    await imagesTool.drop(["/p/wide-4000x3000.jpg", "/p/tall-3000x4000.jpg", "/p/strip-1x20000.bmp"]);
    const entries = [...imagesState.imageFiles];
    previewElements = entries.map(({ id }) => ({ id, src: "" }));
    await vi.waitFor(() => expect(urls.made).toHaveLength(3));
    expect(previewElements.map((img) => img.src)).toEqual(urls.made);
    expect(entries.map((e) => e.url)).toEqual(urls.made);
    // Never a full-size decode: the height first, then the width for an image taller than wide.
    expect(decodes.map((d) => [d.text.slice(3), d.options.resizeWidth, d.options.resizeHeight])).toEqual([
      ["wide-4000x3000.jpg", undefined, 80],
      ["tall-3000x4000.jpg", undefined, 80],
      ["tall-3000x4000.jpg", 80, 107],
      ["strip-1x20000.bmp", undefined, 80],
      ["strip-1x20000.bmp", 80, 640],
    ]);
  });

  test("a file that does not decode keeps an empty preview; removed files get none or let theirs go at once", async () => {
    readFile.mockImplementation(async (path) => new TextEncoder().encode(path.includes("text") ? "plain text" : `${path} 400x300`));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    let holding = false;
    const decode = globalThis.createImageBitmap;
    vi.stubGlobal("createImageBitmap", async (blob, options) => {
      if ((await blob.text()).includes("a.jpg")) {
        holding = true;
        await held;
      }
      return decode(blob, options);
    });
    await imagesTool.drop(["/p/text.png", "/p/a.jpg", "/p/b.jpg", "/p/c.jpg"]);
    // a.jpg is being decoded; it and b.jpg (not yet begun) leave the list meanwhile.
    await vi.waitFor(() => expect(holding).toBe(true));
    await imagesTool.action("remove", { dataset: { i: "1" } });
    await imagesTool.action("remove", { dataset: { i: "1" } });
    release();
    await vi.waitFor(() => expect(imagesState.imageFiles[1].url).toMatch(/^blob:test\//));
    expect(imagesState.imageFiles.map((e) => [e.name, e.url])).toEqual([
      ["text.png", null],
      ["c.jpg", urls.made[1]],
    ]);
    expect(warn).toHaveBeenCalledWith("image preview failed:", expect.any(Error));
    expect(decodes.map((d) => d.text.slice(0, 8))).toEqual(["plain te", "plain te", "/p/a.jpg", "/p/c.jpg"]);
    expect(urls.released).toEqual([urls.made[0]]);
  });

  test("remove releases that preview only; up and down move; Clear releases the rest", async () => {
    await imagesTool.drop(["/p/1.png", "/p/2.png", "/p/3.png", "/p/4.png"]);
    await vi.waitFor(() => expect(urls.made).toHaveLength(4));
    const [u1, u2, u3, u4] = urls.made;
    await imagesTool.action("remove", { dataset: { i: "1" } });
    expect(urls.released).toEqual([u2]);
    await imagesTool.action("up", { dataset: { i: "2" } });
    expect(imagesState.imageFiles.map((e) => e.name)).toEqual(["1.png", "4.png", "3.png"]);
    await imagesTool.action("down", { dataset: { i: "0" } });
    expect(imagesState.imageFiles.map((e) => e.name)).toEqual(["4.png", "1.png", "3.png"]);
    expect(urls.released).toEqual([u2]);
    await imagesTool.action("clear", { dataset: {} });
    expect(imagesState.imageFiles).toEqual([]);
    expect(urls.released.sort()).toEqual([u1, u2, u3, u4].sort());
  });

  test("a cancelled pick adds nothing", async () => {
    await images.addImageFiles([]);
    expect(imagesState.imageFiles).toEqual([]);
    expect(shown).toEqual([]);
  });
});

// ---- embedding, decided by the bytes ----

// The image XObjects of a saved document, in object order.
async function imageStreams(doc) {
  const saved = await PDFDocument.load(await doc.save());
  return saved.context
    .enumerateIndirectObjects()
    .map(([, object]) => object)
    .filter((object) => object instanceof PDFRawStream && object.dict.get(PDFName.of("Subtype")) === PDFName.of("Image"))
    .map((stream) => ({
      filter: stream.dict.get(PDFName.of("Filter"))?.toString(),
      width: stream.dict.get(PDFName.of("Width"))?.asNumber(),
      height: stream.dict.get(PDFName.of("Height"))?.asNumber(),
      contents: stream.contents,
    }));
}

// The web view's decoder and canvas as the worker uses them, standing in: the
// "decoded" image is `decoded` (its width and height), and the canvas encodes
// to `encoded` (null: the encoder fails).
function stubDecoder({ decoded, encoded }) {
  const calls = { decoded: 0, closed: 0, types: [] };
  vi.stubGlobal("createImageBitmap", async (blob) => {
    expect(blob).toBeInstanceOf(Blob);
    calls.decoded += 1;
    return { ...decoded, close: () => (calls.closed += 1) };
  });
  stubOffscreenCanvas({
    draw: (canvas, bitmap, x, y) => calls.types.push(`draw ${bitmap.width}x${bitmap.height} at ${x},${y} on ${canvas.width}x${canvas.height}`),
    encode: (canvas, { type, quality }) => {
      calls.types.push(`${type} ${quality ?? ""}`.trim());
      if (encoded == null) throw new DOMException("The image could not be encoded.", "EncodingError");
      return new Blob([encoded]);
    },
  });
  return calls;
}

describe("embedImage", () => {
  afterEach(() => vi.unstubAllGlobals());

  test("a JPEG without a turn goes in byte for byte, without decoding", async () => {
    const calls = stubDecoder({ decoded: { width: 1, height: 1 }, encoded: null });
    for (const bytes of [jpegSkeleton([], { width: 40, height: 20 }), jpegSkeleton([exifSegment({ orientation: 1 })], { width: 40, height: 20 })]) {
      const doc = await PDFDocument.create();
      const image = await embedImage(doc, bytes);
      expect([image.width, image.height]).toEqual([40, 20]);
      const [stream] = await imageStreams(doc);
      expect(stream.filter).toBe("/DCTDecode");
      expect(Buffer.from(stream.contents).equals(Buffer.from(bytes))).toBe(true);
    }
    expect(calls.decoded).toBe(0);
  });

  test("a JPEG in a view into a larger buffer embeds the same", async () => {
    const bytes = jpegSkeleton([], { width: 40, height: 20 });
    const larger = new Uint8Array(bytes.length + 10);
    larger.set(bytes, 7);
    const doc = await PDFDocument.create();
    const image = await embedImage(doc, larger.subarray(7, 7 + bytes.length));
    expect([image.width, image.height]).toEqual([40, 20]);
    const [stream] = await imageStreams(doc);
    expect(Buffer.from(stream.contents).equals(Buffer.from(bytes))).toBe(true);
  });

  test("a JPEG with orientation 6 is decoded upright and embedded as the new JPEG", async () => {
    const upright = jpegSkeleton([], { width: 20, height: 40 });
    const calls = stubDecoder({ decoded: { width: 20, height: 40 }, encoded: upright });
    const doc = await PDFDocument.create();
    const image = await embedImage(doc, jpegSkeleton([exifSegment({ orientation: 6 })], { width: 40, height: 20 }));
    expect([image.width, image.height]).toEqual([20, 40]);
    expect(calls).toEqual({ decoded: 1, closed: 1, types: ["draw 20x40 at 0,0 on 20x40", "image/jpeg 0.92"] });
    const [stream] = await imageStreams(doc);
    expect(Buffer.from(stream.contents).equals(Buffer.from(upright))).toBe(true);
  });

  test("PNG bytes go to the PNG embedding whatever the name; other bytes are re-encoded as PNG", async () => {
    const red = await pngBytes(3, 2, [255, 0, 0]);
    let calls = stubDecoder({ decoded: { width: 9, height: 9 }, encoded: null });
    let doc = await PDFDocument.create();
    let image = await embedImage(doc, red);
    expect([image.width, image.height]).toEqual([3, 2]);
    expect(calls.decoded).toBe(0);
    expect((await imageStreams(doc))[0]).toMatchObject({ filter: "/FlateDecode", width: 3, height: 2 });

    calls = stubDecoder({ decoded: { width: 5, height: 7 }, encoded: await pngBytes(5, 7) });
    doc = await PDFDocument.create();
    image = await embedImage(doc, new TextEncoder().encode("GIF89a......"));
    expect([image.width, image.height]).toEqual([5, 7]);
    expect(calls).toEqual({ decoded: 1, closed: 1, types: ["draw 5x7 at 0,0 on 5x7", "image/png"] });
  });

  test("an encoder that fails gives \"encode failed\", the bitmap released", async () => {
    const calls = stubDecoder({ decoded: { width: 5, height: 7 }, encoded: null });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(reencodeImage(new Uint8Array([1, 2, 3]), "png")).rejects.toThrow(/^encode failed$/);
    expect(calls.closed).toBe(1);
  });

  test("bytes that are neither and cannot be decoded fail; nothing is embedded", async () => {
    vi.stubGlobal("createImageBitmap", async () => {
      throw new DOMException("The source image cannot be decoded.", "InvalidStateError");
    });
    const doc = await PDFDocument.create();
    await expect(embedImage(doc, new TextEncoder().encode("just text"))).rejects.toThrow(/cannot be decoded/);
  });
});

describe("buildImagesPdf", () => {
  test("a page per entry in list order, sized and placed by the choices; a file listed twice gives two pages", async () => {
    const wide = { bytes: jpegSkeleton([], { width: 400, height: 200 }) };
    const tall = { bytes: await pngBytes(30, 40) };
    const doc = await buildImagesPdf([wide, tall, wide], { pageSizeChoice: "a4", orientationChoice: "auto", marginChoice: "small" });
    const sizes = doc.getPages().map((page) => [page.getWidth(), page.getHeight()]);
    expect(sizes).toEqual([
      [841.89, 595.28],
      [595.28, 841.89],
      [841.89, 595.28],
    ]);
    const streams = await imageStreams(doc);
    expect(streams.map((s) => s.filter)).toEqual(["/DCTDecode", "/FlateDecode", "/DCTDecode"]);
  });
});

describe("imagesPdfBytes", () => {
  afterEach(() => vi.unstubAllGlobals());
  const choices = { pageSizeChoice: "fit", orientationChoice: "auto", marginChoice: "none" };

  test("the saved bytes hold the pages buildImagesPdf makes, the JPEG's data unchanged", async () => {
    const jpeg = jpegSkeleton([], { width: 400, height: 200 });
    const entries = [{ bytes: jpeg }, { bytes: await pngBytes(30, 40) }];
    const doc = await PDFDocument.load(await imagesPdfBytes(entries, choices));
    expect(doc.getPages().map((page) => [page.getWidth(), page.getHeight()])).toEqual([
      [300, 150],
      [22.5, 30],
    ]);
    const [photo] = await imageStreams(doc);
    expect(Buffer.from(photo.contents).equals(Buffer.from(jpeg))).toBe(true);
  });

  test("an image that cannot be embedded fails the whole document with its text", async () => {
    vi.stubGlobal("createImageBitmap", async () => {
      throw new DOMException("The source image cannot be decoded.", "InvalidStateError");
    });
    const entries = [{ bytes: await pngBytes(3, 3) }, { bytes: new TextEncoder().encode("just text") }];
    await expect(imagesPdfBytes(entries, choices)).rejects.toThrow(/cannot be decoded/);
  });
});
