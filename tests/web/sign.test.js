import { describe, expect, test, vi } from "vitest";
import { PDFDocument, PDFName, PDFRawStream, decodePDFRawStream } from "pdf-lib";

vi.mock("../../web/assets/shell.js", () => ({}));
// PDF.js itself runs in the real window (end-to-end tests); here only the
// tool's own arithmetic and markup.
vi.mock("pdfjs-dist", () => ({ getDocument: vi.fn() }));

const {
  clamp,
  movedBox,
  nearestPageIndex,
  pageSizes,
  placementBox,
  placementSize,
  placementStyle,
  resizedBox,
  signView,
  stampPlacements,
} = await import("../../web/tools/sign.js");
const { setLanguage } = await import("../../web/i18n/language.js");

const A4 = { W: 595.28, H: 841.89 };

describe("placement size", () => {
  test("a wide signature takes 0.28 of the page's width", () => {
    const { w, h } = placementSize(900, 300, A4.W, A4.H);
    expect(w).toBeCloseTo(166.68, 2);
    expect(h).toBeCloseTo(55.56, 2);
  });

  test("a tall one is capped at 0.15 of the page's height, its aspect kept", () => {
    const { w, h } = placementSize(300, 600, A4.W, A4.H);
    expect(h).toBeCloseTo(126.28, 2);
    expect(w).toBeCloseTo(63.14, 2);
    expect(h / w).toBeCloseTo(2, 10);
  });
});

describe("placement position", () => {
  // A4 shown 744 px wide: 1.25 px per page unit.
  const s = 744 / A4.W;
  const pageRect = (top) => ({ top, bottom: top + A4.H * s, width: 744 });
  const signature = { w: 900, h: 300 };

  test("with the whole page in view: centred on the page", () => {
    const box = placementBox(signature, A4.W, A4.H, pageRect(50), { top: 0, bottom: 2000 });
    expect(box.x).toBeCloseTo((A4.W - 166.6784) / 2, 6);
    expect(box.y + box.h / 2).toBeCloseTo(A4.H / 2, 6);
  });

  test("with the page partly in view: centred on its visible part", () => {
    // Page from -600 px down to about 452 px: the view shows its part from 0.
    const rect = pageRect(-600);
    const box = placementBox(signature, A4.W, A4.H, rect, { top: 0, bottom: 700 });
    expect(box.y + box.h / 2).toBeCloseTo((600 + rect.bottom / 2) / s, 6);
  });

  test("kept on the page when the visible middle lies near an edge", () => {
    // Only the page's last 10 px show.
    const bottom = placementBox(signature, A4.W, A4.H, pageRect(10 - A4.H * s), { top: 0, bottom: 700 });
    expect(bottom.y).toBeCloseTo(A4.H - bottom.h, 6);
    const top = placementBox(signature, A4.W, A4.H, pageRect(690), { top: 0, bottom: 700 });
    expect(top.y).toBe(0);
  });

  test("the nearest page box to the view's middle; on a tie the earlier; 0 without boxes", () => {
    const rects = [{ top: 0, bottom: 100 }, { top: 110, bottom: 210 }, { top: 220, bottom: 320 }];
    expect(nearestPageIndex(150, rects)).toBe(1);
    expect(nearestPageIndex(108, rects)).toBe(1);
    expect(nearestPageIndex(102, rects)).toBe(0);
    expect(nearestPageIndex(105, rects)).toBe(0);
    expect(nearestPageIndex(900, rects)).toBe(2);
    expect(nearestPageIndex(-50, rects)).toBe(0);
    expect(nearestPageIndex(50, [])).toBe(0);
  });
});

describe("clamp, moving and resizing", () => {
  test.each([
    [5, 0, 10, 5],
    [-3, 0, 10, 0],
    [12, 0, 10, 10],
    [5, 24, 10, 10], // high below low: high wins
  ])("clamp(%d, %d, %d) = %d", (value, low, high, expected) => expect(clamp(value, low, high)).toBe(expected));

  const W = 600;
  const H = 800;
  const start = { x: 100, y: 200, w: 120, h: 40 };

  test("moving beyond any edge keeps the box on the page, touching that edge", () => {
    expect(movedBox(start, 30, -20, W, H)).toEqual({ x: 130, y: 180, w: 120, h: 40 });
    expect(movedBox(start, -500, 0, W, H).x).toBe(0);
    expect(movedBox(start, 900, 0, W, H).x).toBe(W - 120);
    expect(movedBox(start, 0, -900, W, H).y).toBe(0);
    expect(movedBox(start, 0, 900, W, H).y).toBe(H - 40);
  });

  test("resizing follows the horizontal movement only, the aspect kept", () => {
    expect(resizedBox(start, 60, W, H)).toEqual({ x: 100, y: 200, w: 180, h: 60 });
    expect(resizedBox(start, 60, W, H)).toEqual(resizedBox(start, 60, W, H));
  });

  test("resizing towards the left stops at 24 units wide", () => {
    expect(resizedBox(start, -500, W, H)).toEqual({ x: 100, y: 200, w: 24, h: 8 });
  });

  test("the right edge bounds the width; the page's edge wins over the minimum", () => {
    expect(resizedBox(start, 900, W, H).w).toBe(W - 100);
    expect(resizedBox({ x: 590, y: 10, w: 10, h: 5 }, -50, W, H).w).toBe(10);
  });

  test("near the bottom the box stops growing when it reaches the edge, its width following", () => {
    const low = { x: 50, y: 760, w: 60, h: 30 };
    const grown = resizedBox(low, 200, W, H);
    expect(grown.h).toBeCloseTo(40, 10);
    expect(grown.w).toBeCloseTo(80, 10);
    expect(grown.y + grown.h).toBeCloseTo(H, 10);
  });

  test("the box's style is in percent of its own page, unrounded", () => {
    const pages = [{ w: 100, h: 100 }, { w: 400, h: 300 }];
    expect(placementStyle({ page: 1, x: 100, y: 30, w: 50, h: 20 }, pages)).toBe(
      "left:25%;top:10%;width:12.5%;height:6.666666666666667%",
    );
  });
});

describe("the view", () => {
  setLanguage("en");
  const state = (extra) => ({
    signPath: "/in/<a>&b.pdf",
    signPages: [{ w: 600, h: 800, img: "data:image/jpeg;base64,QQ" }, { w: 800, h: 600 }],
    placedSignatures: [],
    selectedPlacement: null,
    ...extra,
  });

  test("no file: header and dropzone", () => {
    const html = signView({ signPath: null, signPages: [], placedSignatures: [] }, [], false);
    expect(html).toContain('<div class="dropzone" data-action="pick">');
    expect(html).not.toContain("sign-pages");
  });

  test("a file without signatures: the first-time hint, the save button disabled", () => {
    const html = signView(state(), [], false);
    expect(html).toContain('title="/in/&lt;a&gt;&amp;b.pdf">&lt;a&gt;&amp;b.pdf</span>');
    expect(html).toContain("2 pages");
    expect(html).toContain("You don’t have a signature yet.");
    expect(html).toContain('<p class="hint sig-hint">Create your signature – it will be saved for next time.</p>');
    expect(html).toContain('data-action="save" disabled>Save signed PDF</button>');
    expect(html).toContain('<div class="sign-page" data-page="0" style="aspect-ratio:600 / 800"><img data-page-img="0" src="data:image/jpeg;base64,QQ"');
    expect(html).toContain('<img data-page-img="1" alt=""');
    expect(html).toContain('<div class="page-caption">2 / 2</div>');
  });

  test("while the pages are still measured: the file's page count, and the pages measured so far", () => {
    const html = signView(state({ signPageCount: 7 }), [], false);
    expect(html).toContain("7 pages");
    expect(html.match(/class="sign-page"/g)).toHaveLength(2);
    expect(html).toContain('<div class="page-caption">2 / 7</div>');
  });

  test("placements sit on their pages, the selected one marked; the count and the button follow", () => {
    const placed = [
      { id: 3, page: 1, src: "data:image/png;base64,AA", x: 80, y: 60, w: 160, h: 60 },
      { id: 4, page: 1, src: "data:image/png;base64,BB", x: 0, y: 0, w: 80, h: 30 },
    ];
    const saved = [{ id: "s1", dataUrl: "data:image/png;base64,AA", w: 3, h: 1 }];
    const html = signView(state({ placedSignatures: placed, selectedPlacement: 4 }), saved, false);
    const secondPage = html.slice(html.indexOf('data-page="1"'));
    expect(secondPage).toContain('<div class="placed" data-item="3" style="left:10%;top:10%;width:20%;height:10%">');
    expect(secondPage).toContain('<div class="placed selected" data-item="4"');
    expect(html.slice(0, html.indexOf('data-page="1"'))).not.toContain('class="placed');
    expect(html).toContain("Signatures on pages: 2");
    expect(html).toContain('data-action="save">Save signed PDF</button>');
    expect(html).toContain('<div class="sig-chip" data-action="place" data-sig="s1"');
    expect(html).toContain("Drag to move, drag the corner to resize.");
    expect(signView(state({ placedSignatures: placed }), saved, true)).toContain('data-action="save" disabled>Working…</button>');
  });
});

// A 1 × 1 PNG.
const png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
const png2 = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

// A viewport stand-in for a page rotated by `rotation` with a media box at the origin.
function fakePdf(sizes, rotation) {
  return {
    getPage: async (n) => ({
      getViewport: () => {
        const [W, H] = sizes[n - 1];
        return {
          rotation,
          convertToPdfPoint: (x, y) => (rotation === 90 ? [y, x] : [x, H - y]),
          width: rotation === 90 ? H : W,
        };
      },
    }),
  };
}

async function imageUses(doc, pageIndex) {
  const page = doc.getPage(pageIndex);
  const xobjects = page.node.Resources().lookup(PDFName.of("XObject"));
  const names = xobjects ? xobjects.keys().map((k) => k.asString()) : [];
  const refs = new Set(xobjects ? xobjects.values().map((v) => v.toString()) : []);
  const content = page.node
    .Contents()
    .asArray()
    .map((ref) => {
      const stream = doc.context.lookup(ref);
      const bytes = stream instanceof PDFRawStream && stream.dict.lookup(PDFName.of("Filter")) ? decodePDFRawStream(stream).decode() : stream.getContents?.() ?? stream.contents;
      return Buffer.from(bytes).toString("latin1");
    })
    .join("\n");
  return { names, refs, content };
}

describe("stamping", () => {
  test("two placements of one signature embed one image; another signature embeds a second", async () => {
    const source = await PDFDocument.create();
    source.addPage([600, 800]);
    source.addPage([600, 800]);
    const bytes = await source.save();
    const placements = [
      { id: 1, page: 1, src: png, x: 100, y: 100, w: 120, h: 40 },
      { id: 2, page: 1, src: png, x: 300, y: 500, w: 60, h: 20 },
      { id: 3, page: 0, src: png2, x: 0, y: 0, w: 50, h: 50 },
    ];
    const doc = await stampPlacements(bytes, fakePdf([[600, 800], [600, 800]], 0), placements);
    const reloaded = await PDFDocument.load(await doc.save());
    const images = reloaded.context
      .enumerateIndirectObjects()
      .filter(([, object]) => object instanceof PDFRawStream && object.dict.lookup(PDFName.of("Subtype")) === PDFName.of("Image"));
    // Each image with its transparency mask.
    const masks = new Set(images.map(([, object]) => object.dict.get(PDFName.of("SMask"))?.toString()).filter(Boolean));
    expect(images.filter(([ref]) => !masks.has(ref.toString()))).toHaveLength(2);
    const second = await imageUses(reloaded, 1);
    // Both drawings name the one image object.
    expect(second.names).toHaveLength(2);
    expect(second.refs.size).toBe(1);
    // Bottom-left corner of the box as displayed: (100, 800 − 140) and (300, 800 − 520).
    expect(second.content).toMatch(/1 0 0 1 100 660 cm[\s\S]*120 0 0 40 0 0 cm/);
    expect(second.content).toMatch(/1 0 0 1 300 280 cm[\s\S]*60 0 0 20 0 0 cm/);
  });

  test("on a page turned by 90 degrees the image is drawn turned by the same angle", async () => {
    const source = await PDFDocument.create();
    source.addPage([600, 800]);
    const doc = await stampPlacements(await source.save(), fakePdf([[600, 800]], 90), [
      { id: 1, page: 0, src: png, x: 100, y: 50, w: 120, h: 40 },
    ]);
    const { content } = await imageUses(await PDFDocument.load(await doc.save()), 0);
    // Drawn at (y + h, x) = (90, 100), turned counter-clockwise by 90 degrees.
    expect(content).toMatch(/1 0 0 1 90 100 cm\s+0\.0{16}6123\d* 1 -1 0\.0{16}6123\d* 0 0 cm\s+120 0 0 40 0 0 cm/);
  });
});

describe("measuring the pages", () => {
  // A document of `count` pages, page n being n × 2n; each page answers
  // after a delay that falls with n, so the answers arrive out of order.
  function measuredPdf(count) {
    const asked = [];
    let pending = 0;
    let mostPending = 0;
    return {
      asked,
      mostPending: () => mostPending,
      numPages: count,
      getPage: (n) => {
        asked.push(n);
        pending += 1;
        mostPending = Math.max(mostPending, pending);
        return new Promise((resolve) =>
          setTimeout(() => {
            pending -= 1;
            resolve({ getViewport: ({ scale }) => ({ width: n * scale, height: 2 * n * scale }) });
          }, (count - n) % 7),
        );
      },
    };
  }

  test("every page's size in page order, many asked at once but not all", async () => {
    const pdf = measuredPdf(150);
    const sizes = await pageSizes(pdf);
    expect(sizes).toEqual(Array.from({ length: 150 }, (_, i) => ({ w: i + 1, h: 2 * (i + 1) })));
    expect(pdf.asked).toEqual(Array.from({ length: 150 }, (_, i) => i + 1));
    expect(pdf.mostPending()).toBeGreaterThan(1);
    expect(pdf.mostPending()).toBeLessThan(150);
  });

  test("a span of pages, each batch handed on as it is measured", async () => {
    const pdf = measuredPdf(150);
    const batches = [];
    const sizes = await pageSizes(pdf, () => true, { from: 2, to: 140, onBatch: (batch, index) => batches.push([index, batch.length]) });
    expect(sizes).toEqual(Array.from({ length: 139 }, (_, i) => ({ w: i + 2, h: 2 * (i + 2) })));
    expect(pdf.asked).toEqual(Array.from({ length: 139 }, (_, i) => i + 2));
    // Each batch's 0-based index follows on from the one before.
    let next = 1;
    for (const [index, count] of batches) {
      expect(index).toBe(next);
      next += count;
    }
    expect(next).toBe(140);
    expect(batches.length).toBeGreaterThan(1);
  });

  test("an open that is no longer wanted stops asking and answers null", async () => {
    const pdf = measuredPdf(1000);
    let wanted = true;
    const measuring = pageSizes(pdf, () => wanted);
    wanted = false;
    expect(await measuring).toBeNull();
    expect(pdf.asked.length).toBeGreaterThan(0);
    expect(pdf.asked.length).toBeLessThan(1000);
    // Unwanted after the last page was asked for: still nothing.
    let calls = 0;
    expect(await pageSizes(measuredPdf(3), () => (calls += 1) <= 1)).toBeNull();
  });
});
