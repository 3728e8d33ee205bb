import { describe, expect, test, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));

const {
  boundedSize,
  cropRect,
  inkBounds,
  isUsableSignature,
  loadSavedSignatures,
  photoAlpha,
  removePaper,
  signatureChipsHtml,
  signatureModalHtml,
  storeSavedSignatures,
  storageKey,
  trimSignature,
} = await import("../../web/tools/signature.js");
const { setLanguage } = await import("../../web/i18n/language.js");

// A canvas stand-in: RGBA pixels with ink (alpha 255) at the given points,
// and a document whose new canvases record what is drawn into them.
function fakeCanvas(width, height, inked = [], alpha = 255) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [x, y] of inked) data[(y * width + x) * 4 + 3] = alpha;
  const made = [];
  const canvas = {
    width,
    height,
    getContext: () => ({ getImageData: (x, y, w, h) => ({ data, args: [x, y, w, h] }) }),
    ownerDocument: {
      createElement: () => {
        const out = { width: 0, height: 0, drawn: null };
        out.getContext = () => ({ drawImage: (...args) => (out.drawn = args) });
        out.toDataURL = (type) => `data:${type};base64,AAAA`;
        made.push(out);
        return out;
      },
    },
  };
  return { canvas, made };
}

describe("trimSignature", () => {
  test("a single dot becomes its pixels plus 6 on every side", () => {
    const { canvas, made } = fakeCanvas(200, 100, [[50, 20], [51, 20], [50, 21], [51, 21]]);
    const signature = trimSignature(canvas);
    expect(signature).toMatchObject({ dataUrl: "data:image/png;base64,AAAA", w: 14, h: 14 });
    expect(signature.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(made[0].drawn).toEqual([canvas, 44, 14, 14, 14, 0, 0, 14, 14]);
  });

  test("the margin stays within the canvas, edges inclusive", () => {
    const { canvas, made } = fakeCanvas(40, 30, [[2, 1], [38, 29]]);
    const signature = trimSignature(canvas);
    expect([signature.w, signature.h]).toEqual([40, 30]);
    expect(made[0].drawn.slice(1, 5)).toEqual([0, 0, 40, 30]);
  });

  test("alpha 8 is no ink, 9 is", () => {
    expect(trimSignature(fakeCanvas(30, 30, [[10, 10]], 8).canvas)).toBeNull();
    expect(trimSignature(fakeCanvas(30, 30, [[10, 10]], 9).canvas)).toMatchObject({ w: 13, h: 13 });
  });

  test("an empty or zero-sized canvas gives null", () => {
    expect(trimSignature(fakeCanvas(50, 50).canvas)).toBeNull();
    expect(trimSignature(fakeCanvas(0, 0).canvas)).toBeNull();
  });

  test("ink wider than the bound is scaled to exactly 900 wide, its height in proportion and rounded", () => {
    const { canvas, made } = fakeCanvas(2000, 120, [[10, 30], [1989, 80]]);
    const signature = trimSignature(canvas);
    // crop 4..1995 × 24..86: 1992 × 63
    expect(made[0].drawn).toEqual([canvas, 4, 24, 1992, 63, 0, 0, 900, Math.round((63 * 900) / 1992)]);
    expect([signature.w, signature.h]).toEqual([900, 28]);
  });

  test("a narrow crop is never enlarged", () => {
    expect(boundedSize(300, 101, 900)).toEqual({ width: 300, height: 101 });
    expect(boundedSize(4000, 1001, 1600)).toEqual({ width: 1600, height: 400 });
    expect(boundedSize(1000, 700, 1600)).toEqual({ width: 1000, height: 700 });
  });

  test("inkBounds and cropRect on their own", () => {
    const data = new Uint8ClampedArray(5 * 4 * 4);
    data[(1 * 5 + 3) * 4 + 3] = 200;
    data[(2 * 5 + 1) * 4 + 3] = 200;
    expect(inkBounds(data, 5, 4)).toEqual({ left: 1, top: 1, right: 3, bottom: 2 });
    expect(cropRect({ left: 1, top: 1, right: 3, bottom: 2 }, 5, 4)).toEqual({ left: 0, top: 0, width: 5, height: 4 });
    expect(cropRect({ left: 10, top: 10, right: 12, bottom: 11 }, 40, 40, 6)).toEqual({ left: 4, top: 4, width: 15, height: 14 });
  });
});

describe("the photo's luminance ramp", () => {
  test.each([
    [[155, 155, 155, 255], 128],
    [[200, 200, 200, 255], 0],
    [[255, 255, 255, 255], 0],
    [[199, 199, 199, 255], 3],
    [[110, 110, 110, 255], 255],
    [[111, 111, 111, 255], 252],
    [[0, 0, 0, 255], 255],
    [[110, 110, 110, 90], 90],
    [[155, 155, 155, 60], 60],
    [[255, 0, 0, 255], 255], // luminance 76.2: red ink stays
    [[0, 255, 255, 255], 60], // luminance 178.755: (200 − 178.755) / 90 × 255 = 60.2
  ])("%j → alpha %i", (rgba, alpha) => expect(photoAlpha(...rgba)).toBe(alpha));

  test("the colour channels stay as photographed", () => {
    const data = new Uint8ClampedArray([29, 63, 191, 255, 155, 155, 155, 255, 250, 250, 250, 255]);
    removePaper(data);
    expect([...data]).toEqual([29, 63, 191, 255, 155, 155, 155, 128, 250, 250, 250, 0]);
  });
});

function memoryStorage(initial) {
  const values = new Map(initial === undefined ? [] : [[storageKey, initial]]);
  return {
    values,
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem: (key, value) => values.set(key, String(value)),
  };
}

describe("the stored copy", () => {
  test.each([
    ["missing", undefined, []],
    ["not JSON", "{oops", []],
    ["an object", '{"id":"a"}', []],
    ["a number", "7", []],
    ["null", "null", []],
    ["an empty array", "[]", []],
  ])("%s", (_, text, expected) => {
    expect(loadSavedSignatures(memoryStorage(text))).toEqual(expected);
  });

  // A stored entry is kept only when it can be shown, deleted, placed and stamped.
  const good = { id: "4b0c…", dataUrl: "data:image/png;base64,iVBORw0KGgo=", w: 300, h: 120 };
  test.each([
    ["a whole entry", good, true],
    ["no id", { ...good, id: undefined }, false],
    ["an empty id", { ...good, id: "" }, false],
    ["a number as id", { ...good, id: 7 }, false],
    ["no data URL", { ...good, dataUrl: undefined }, false],
    ["a JPEG data URL", { ...good, dataUrl: "data:image/jpeg;base64,/9j/4AAQ" }, false],
    ["a PNG data URL not in base64", { ...good, dataUrl: "data:image/png,%89PNG" }, false],
    ["a web address", { ...good, dataUrl: "https://example.com/sig.png" }, false],
    ["a size of 1e-9 × 1e9", { ...good, w: 1e-9, h: 1e9 }, false],
    ["a width of 0", { ...good, w: 0 }, false],
    ["a negative height", { ...good, h: -120 }, false],
    ["a size as text", { ...good, w: "300" }, false],
    ["an infinite height", { ...good, h: Infinity }, false],
    ["a height that is not a number", { ...good, h: NaN }, false],
    ["a part of a pixel", { ...good, w: 300.5 }, false],
    ["not a record", 3, false],
    ["null", null, false],
  ])("stored entry with %s: kept %s", (_, entry, kept) => {
    // Through JSON as storage holds it (NaN and Infinity become null there).
    const text = JSON.stringify([entry, good]);
    const loaded = loadSavedSignatures(memoryStorage(text));
    expect(loaded).toEqual(kept ? [JSON.parse(JSON.stringify(entry)), good] : [good]);
    expect(isUsableSignature(entry)).toBe(kept);
  });

  test("storage whose very lookup throws gives an empty list, and a write to it is ignored", () => {
    const descriptor = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
    Object.defineProperty(globalThis, "localStorage", {
      configurable: true,
      get() {
        throw new Error("SecurityError: the operation is insecure");
      },
    });
    try {
      expect(loadSavedSignatures()).toEqual([]);
      expect(() => storeSavedSignatures([good])).not.toThrow();
    } finally {
      if (descriptor) Object.defineProperty(globalThis, "localStorage", descriptor);
      else delete globalThis.localStorage;
    }
  });

  test("storage that throws gives an empty list and a write that fails is ignored", () => {
    const broken = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    expect(loadSavedSignatures(broken)).toEqual([]);
    expect(() => storeSavedSignatures([{ id: "a" }], broken)).not.toThrow();
  });

  test("only the six newest are written, in order", () => {
    const storage = memoryStorage();
    const list = Array.from({ length: 8 }, (_, i) => ({ id: `s${i}`, dataUrl: "data:image/png;base64,", w: 1, h: 1 }));
    storeSavedSignatures(list, storage);
    expect(JSON.parse(storage.values.get(storageKey)).map((s) => s.id)).toEqual(["s0", "s1", "s2", "s3", "s4", "s5"]);
    expect(list).toHaveLength(8);
    // Deleting one brings the next older back into the stored copy.
    list.splice(2, 1);
    storeSavedSignatures(list, storage);
    expect(JSON.parse(storage.values.get(storageKey)).map((s) => s.id)).toEqual(["s0", "s1", "s3", "s4", "s5", "s6"]);
  });
});

describe("markup", () => {
  setLanguage("en");

  test("the dialog is empty while closed", () => {
    expect(signatureModalHtml({ signatureModal: null, penColor: "#111827" })).toBe("");
  });

  test("the draw tab: backdrop, box, tabs, canvas, swatches in order with the chosen one on", () => {
    const html = signatureModalHtml({ signatureModal: "draw", penColor: "#1d3fbf" });
    expect(html).toMatch(/^<div class="modal-backdrop" data-action="close-modal"><div class="modal" role="dialog" aria-modal="true" data-action="noop">/);
    expect(html).toContain('<button class="tab on" data-action="tab-draw">Draw</button>');
    expect(html).toContain('<button class="tab" data-action="tab-upload">Photo of signature</button>');
    expect(html).toContain('<canvas id="sig-canvas" class="sig-canvas"></canvas>');
    const swatches = [...html.matchAll(/class="swatch( on)?" style="--c:(#[0-9a-f]+)"/g)].map((m) => `${m[2]}${m[1] ?? ""}`);
    expect(swatches).toEqual(["#111827", "#1d3fbf on", "#0b6e4f"]);
    expect(html).toContain('data-action="save-sig">Save signature</button>');
    expect(html).not.toContain("upload-sig");
  });

  test("the photo tab: a dropzone that opens the dialog, the tip, no canvas", () => {
    const html = signatureModalHtml({ signatureModal: "upload", penColor: "#111827" });
    expect(html).toContain('<div class="dropzone" data-action="upload-sig">');
    expect(html).toContain("Choose a photo of your signature");
    expect(html).toContain("the background is removed automatically");
    expect(html).toContain('<button class="tab on" data-action="tab-upload">');
    expect(html).not.toContain("sig-canvas");
  });

  test("chips escape what storage held, and tolerate entries that are not records", () => {
    const html = signatureChipsHtml([{ id: 'a"><b>', dataUrl: '"onerror="x', w: 1, h: 1 }, null]);
    expect(html).not.toContain("<b>");
    expect(html).toContain('data-sig="a&quot;&gt;&lt;b&gt;"');
    expect(html).toContain('src="&quot;onerror=&quot;x"');
    expect(html.match(/class="sig-chip"/g)).toHaveLength(2);
    expect(signatureChipsHtml([])).toBe('<span class="muted">You don’t have a signature yet.</span>');
  });
});
