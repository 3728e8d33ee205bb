import { PDFDocument, PDFName, PDFNumber, degrees } from "pdf-lib";
import { afterEach, describe, expect, test, vi } from "vitest";

import { pdfText } from "../fixtures/pdf.js";

vi.mock("../../web/assets/shell.js", () => ({}));

// PDF.js does not run under Node: a stand-in document whose pages say what
// they were asked to draw, so the rendering loop itself is what is tested.
const fakePdf = vi.hoisted(() => ({ current: null }));
vi.mock("pdfjs-dist", () => ({
  getDocument: vi.fn((options) => fakePdf.current(options)),
  PDFDataRangeTransport: class {
    constructor(length, initialData) {
      Object.assign(this, { length, initialData });
    }
  },
}));

const { applyOrganizeAction, buildOrganizedDocument, moveEntry, normalizeAngle, organizeView, renderThumbnails } =
  await import("../../web/tools/organize.js");
const { setLanguage } = await import("../../web/i18n/language.js");

setLanguage("en");

describe("normalizeAngle", () => {
  test.each([
    [0, 0],
    [90, 90],
    [270, 270],
    [359, 359],
    [360, 0],
    [450, 90],
    [720, 0],
    [-90, 270],
    [-180, 180],
    [-270, 90],
    [-360, 0],
    [-450, 270],
    [-1, 359],
    [270 + 90, 0],
    [-90 + 360, 270],
  ])("%i gives %i", (angle, expected) => {
    expect(normalizeAngle(angle)).toBe(expected);
    // A turn that comes out as -0 would still write "-0" into a file.
    expect(Object.is(normalizeAngle(angle), -0)).toBe(false);
  });
});

// 1-based pages in list order, as a user reads the cards.
const order = (list) => list.map((entry) => entry.src + 1);
const pagesOf = (count) => Array.from({ length: count }, (_, src) => ({ src, rot: 0 }));

describe("moveEntry: the drop target is the position before which the card lands", () => {
  test.each([
    ["card 1 of 4 to the right half of card 3", 0, 3, [2, 3, 1, 4], true],
    ["card 4 to the left half of card 2", 3, 1, [1, 4, 2, 3], true],
    ["card 1 to the right half of card 4", 0, 4, [2, 3, 4, 1], true],
    ["card 4 to the left half of card 1", 3, 0, [4, 1, 2, 3], true],
    ["card 2 to the left half of card 3", 1, 2, [1, 2, 3, 4], false],
    ["card 2 to the right half of card 1", 1, 1, [1, 2, 3, 4], false],
  ])("%s", (_, from, target, expected, changed) => {
    const list = pagesOf(4);
    expect(moveEntry(list, from, target)).toBe(changed);
    expect(order(list)).toEqual(expected);
  });

  test("the moved entry keeps its turn", () => {
    const list = pagesOf(3);
    list[0].rot = -270;
    moveEntry(list, 0, 3);
    expect(list.at(-1)).toEqual({ src: 0, rot: -270 });
  });
});

describe("applyOrganizeAction", () => {
  const fresh = (count = 5) => ({ organizePages: pagesOf(count), organizePageCount: count });

  test("turns add up without being normalised; four turns left are -360", () => {
    const state = fresh();
    for (let i = 0; i < 4; i += 1) applyOrganizeAction(state, "rotl", 1);
    applyOrganizeAction(state, "rotr", 2);
    applyOrganizeAction(state, "rotr", 2);
    applyOrganizeAction(state, "rotl", 2);
    expect(state.organizePages.map((entry) => entry.rot)).toEqual([0, -360, 90, 0, 0]);
    applyOrganizeAction(state, "rotall-r", NaN);
    applyOrganizeAction(state, "rotall-r", NaN);
    applyOrganizeAction(state, "rotall-l", NaN);
    expect(state.organizePages.map((entry) => entry.rot)).toEqual([90, -270, 180, 90, 90]);
  });

  test("deleting pages 2 and 4 leaves 1, 3, 5; reset brings all back in order without turns", () => {
    const state = fresh();
    applyOrganizeAction(state, "rotr", 0);
    expect(applyOrganizeAction(state, "del", 1)).toBe(true);
    expect(applyOrganizeAction(state, "del", 2)).toBe(true);
    expect(order(state.organizePages)).toEqual([1, 3, 5]);
    expect(applyOrganizeAction(state, "reset", NaN)).toBe(true);
    expect(state.organizePages).toEqual(pagesOf(5));
  });

  test.each([
    ["rotl", 5],
    ["rotr", -1],
    ["del", NaN],
    ["del", 1.5],
    ["up", 0],
    ["pick", 0],
    ["save", 0],
  ])("%s at %s changes nothing", (name, index) => {
    const state = fresh();
    expect(applyOrganizeAction(state, name, index)).toBe(false);
    expect(state.organizePages).toEqual(pagesOf(5));
  });
});

describe("the organize view", () => {
  const state = (over = {}) => ({
    organizePath: "/docs/a<b>&'c.pdf",
    organizePageCount: 5,
    organizePages: pagesOf(5),
    organizeThumbs: new Map(),
    ...over,
  });

  test("no file: header and dropzone only", () => {
    const html = organizeView(state({ organizePath: null, organizePages: [], organizePageCount: 0 }), false);
    expect(html).toContain("<h1>Organize pages</h1><p>Rotate, delete and reorder pages. Drag a page to move it.</p>");
    expect(html).toContain('class="dropzone"');
    expect(html).toContain("Drop a PDF file here");
    expect(html).not.toContain("page-grid");
    expect(html).not.toContain('data-action="save"');
  });

  test("the file card escapes the name and counts removed pages", () => {
    const html = organizeView(state({ organizePages: [pagesOf(5)[0], pagesOf(5)[2], pagesOf(5)[4]] }), false);
    expect(html).toContain('title="/docs/a&lt;b&gt;&amp;&#39;c.pdf">a&lt;b&gt;&amp;&#39;c.pdf</span>');
    expect(html).toContain('<span class="file-meta">3 pages · 2 removed</span>');
    expect(html).toContain('data-action="pick">Change file</button>');
    expect(html).not.toContain("a<b>");
  });

  test("nothing removed: the count alone", () => {
    expect(organizeView(state(), false)).toContain('<span class="file-meta">5 pages</span>');
    expect(organizeView(state({ organizePageCount: 1, organizePages: pagesOf(1) }), false)).toContain(
      '<span class="file-meta">1 page</span>',
    );
  });

  test("cards in list order: position, page index, turn, buttons; an image only once rendered", () => {
    const pages = [{ src: 2, rot: -90 }, { src: 0, rot: 450 }];
    const html = organizeView(state({ organizePages: pages, organizeThumbs: new Map([[0, "blob:app://localhost/thumb-0"]]) }), false);
    const cards = html.split('<div class="page-card" ').slice(1);
    expect(cards).toHaveLength(2);
    expect(cards.map((card) => card.slice(0, 12))).toEqual(['data-idx="0"', 'data-idx="1"']);
    expect(cards[0]).toContain('<img data-thumb="2" style="transform: rotate(-90deg)" draggable="false" alt="">');
    expect(cards[0]).toContain('<span class="page-num">1</span>');
    expect(cards[1]).toContain(
      '<img data-thumb="0" src="blob:app://localhost/thumb-0" style="transform: rotate(450deg)" draggable="false" alt="">',
    );
    expect(cards[1]).toContain('<span class="page-num">2</span>');
    expect(cards[1]).toContain('class="icon sm" data-action="rotl" data-i="1" title="Rotate left"');
    expect(cards[1]).toContain('class="icon sm" data-action="rotr" data-i="1" title="Rotate right"');
    expect(cards[1]).toContain('class="icon sm danger" data-action="del" data-i="1" title="Delete page"');
    expect(html).toContain('<div id="page-grid" class="page-grid">');
    expect(html).toContain('<div class="bar sticky"><span class="spacer"></span><button class="primary" data-action="save">Save PDF</button></div>');
  });

  // A large file's cards are drawn a few dozen at a time, not laid out in one task.
  test.each([
    [undefined, 5, "every card"],
    [2, 2, "the first cards"],
    [9, 5, "no more cards than pages"],
  ])("cards drawn %s: %s cards (%s), the count of all pages in the head", (drawn, cards) => {
    const html = organizeView(state({ organizeCardsDrawn: drawn }), false);
    const shown = html.split('<div class="page-card" ').slice(1);
    expect(shown.map((card) => card.slice(0, 12))).toEqual(Array.from({ length: cards }, (_, i) => `data-idx="${i}"`));
    expect(html).toContain('<span class="file-meta">5 pages</span>');
  });

  test("the toolbar and its hint", () => {
    const html = organizeView(state(), false);
    expect(html).toMatch(/<div class="toolbar"><button class="ghost sm" data-action="rotall-l"><svg[^]*?<\/svg>All left<\/button>/);
    expect(html).toMatch(/data-action="rotall-r"><svg[^]*?<\/svg>All right<\/button>/);
    expect(html).toContain('<button class="ghost sm" data-action="reset">Undo all changes</button>');
    expect(html).toContain('<span class="spacer"></span><span class="muted">Tip: drag pages to change their order</span></div>');
  });

  test("every page deleted: the hint instead of the grid, saving disabled, the toolbar still there", () => {
    const html = organizeView(state({ organizePages: [] }), false);
    expect(html).toContain('<p class="hint">All pages were removed. Click “Undo all changes” to bring them back.</p>');
    expect(html).not.toContain("page-grid");
    expect(html).toContain("0 pages · 5 removed");
    expect(html).toContain('data-action="save" disabled>Save PDF</button>');
    expect(html).toContain('data-action="reset"');
  });

  test("a file of no pages is a file with nothing to save, not one with pages removed", () => {
    const html = organizeView(state({ organizePages: [], organizePageCount: 0 }), false);
    expect(html).toContain('<span class="file-meta">0 pages</span>');
    expect(html).toContain('data-action="save" disabled>');
    expect(html).not.toContain("All pages were removed");
    expect(html).not.toContain('class="hint"');
  });

  test("while busy the save button is disabled and says so", () => {
    expect(organizeView(state(), true)).toContain('data-action="save" disabled>Working…</button>');
  });
});

// ---- saving ----

const bytesOf = (text) => new Uint8Array(Buffer.from(text, "latin1"));

async function written(doc) {
  const reread = await PDFDocument.load(await doc.save());
  return reread.getPages().map((page) => page.getRotation().angle);
}

// The "Page n" each page of the saved document shows.
async function labels(doc) {
  const reread = await PDFDocument.load(await doc.save());
  return reread.getPages().map((page) => {
    const stream = reread.context.lookup(page.node.get(PDFName.of("Contents")));
    return /\((.*?)\) Tj/.exec(Buffer.from(stream.contents).toString("latin1"))?.[1] ?? null;
  });
}

describe("buildOrganizedDocument", () => {
  test("pages in list order; a turned page gets its stored rotation plus the turn, normalised", async () => {
    const bytes = bytesOf(pdfText({ pages: 5, rotate: 270 }));
    const doc = await buildOrganizedDocument(bytes, [
      { src: 4, rot: 90 },
      { src: 2, rot: 0 },
      { src: 0, rot: -360 },
    ]);
    expect(await written(doc)).toEqual([0, 270, 270]);
    expect(await labels(doc)).toEqual(["Page 5", "Page 3", "Page 1"]);
  });

  test.each([
    ["stored -90, four turns right", -90, 360, 270],
    ["stored -90, one turn right", -90, 90, 0],
    ["stored 270, one turn right", 270, 90, 0],
    ["stored 90, right twice and left once", 90, 90, 180],
    ["stored 0, three turns left", 0, -270, 90],
    ["stored -90, no turn: kept as it was", -90, 0, -90],
  ])("%s", async (_, stored, rot, expected) => {
    const bytes = bytesOf(pdfText({ pages: 1, rotate: stored }));
    expect(await written(await buildOrganizedDocument(bytes, [{ src: 0, rot }]))).toEqual([expected]);
  });

  test("a rotation inherited from the page tree counts as the page's own", async () => {
    const source = await PDFDocument.create();
    source.addPage();
    source.addPage();
    source.catalog.Pages().set(PDFName.of("Rotate"), PDFNumber.of(90));
    const bytes = await source.save();
    const doc = await buildOrganizedDocument(bytes, [{ src: 1, rot: 90 }, { src: 0, rot: 0 }]);
    expect(await written(doc)).toEqual([180, 90]);
  });

  test("a page may come twice and pages may be left out", async () => {
    const source = await PDFDocument.create();
    for (const angle of [0, 90, 180]) source.addPage().setRotation(degrees(angle));
    const doc = await buildOrganizedDocument(await source.save(), [{ src: 2, rot: 0 }, { src: 2, rot: 90 }]);
    expect(await written(doc)).toEqual([180, 270]);
  });

  test("the kept bytes are untouched, so saving twice gives the same pages", async () => {
    const bytes = bytesOf(pdfText({ pages: 3 }));
    const copy = bytes.slice();
    await buildOrganizedDocument(bytes, [{ src: 1, rot: 90 }]);
    await buildOrganizedDocument(bytes, [{ src: 1, rot: 90 }]);
    expect(bytes).toEqual(copy);
  });

  test.each([
    ["not a PDF", bytesOf("hello")],
    ["an encrypted trailer", bytesOf(pdfText({ pages: 1, trailer: "/Encrypt << /Filter /Standard >> " }))],
  ])("%s fails, so the busy runner shows its toast", async (_, bytes) => {
    await expect(buildOrganizedDocument(bytes, [{ src: 0, rot: 0 }])).rejects.toThrow();
  });
});

// ---- thumbnails ----

// A document of `heights.length` pages; page n's viewport at scale 1 is
// 100 wide and heights[n] high. `gate(n)` may hold a page's render back.
function makeFakeDocument(heights, { gate = () => Promise.resolve(), failOn = -1 } = {}) {
  const log = { rendered: [], cleaned: [], destroyed: 0, canvases: [], options: null };
  const pdf = {
    numPages: heights.length,
    async getPage(number) {
      const index = number - 1;
      return {
        getViewport: ({ scale }) => ({ width: 100 * scale, height: heights[index] * scale, scale }),
        render: ({ canvas, viewport }) => ({
          promise: (async () => {
            await gate(index);
            if (index === failOn) throw new Error("bad page");
            log.rendered.push(index);
            canvas.drawn = { index, scale: viewport.scale };
          })(),
        }),
        cleanup: () => log.cleaned.push(index),
      };
    },
  };
  fakePdf.current = (options) => {
    log.options = options;
    return { promise: Promise.resolve(pdf), destroy: async () => (log.destroyed += 1) };
  };
  return log;
}

function stubCanvas(log) {
  vi.stubGlobal("document", {
    createElement: (tag) => {
      expect(tag).toBe("canvas");
      const canvas = {
        width: 0,
        height: 0,
        // The encoder's blob names what it was made from; its object URL is that name.
        toBlob(done, type, quality) {
          done({ made: `${type};q=${quality};page=${this.drawn.index};size=${this.width}x${this.height}` });
        },
      };
      log.canvases.push(canvas);
      return canvas;
    },
  });
  log.revoked = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => blob.made);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => log.revoked.push(url));
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function waitUntil(check) {
  for (let i = 0; i < 200 && !check(); i += 1) await settle();
  expect(check()).toBe(true);
}

describe("renderThumbnails", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  test("every page in order at twice the display height, JPEG 0.8, each page released, the document at the end", async () => {
    const log = makeFakeDocument([792, 612, 1000]);
    stubCanvas(log);
    const bytes = new Uint8Array([1, 2, 3]);
    const images = [];
    const cancel = renderThumbnails(bytes, 170, (index, url) => images.push([index, url]));
    expect(typeof cancel).toBe("function");
    await waitUntil(() => log.destroyed === 1);
    expect(images).toEqual([
      [0, "image/jpeg;q=0.8;page=0;size=43x340"],
      [1, "image/jpeg;q=0.8;page=1;size=56x340"],
      [2, "image/jpeg;q=0.8;page=2;size=34x340"],
    ]);
    expect(log.cleaned).toEqual([0, 1, 2]);
    // PDF.js reads ranges of the caller's bytes, which stay its own.
    expect(log.options.data).toBe(undefined);
    expect(log.options.range.length).toBe(3);
    expect(log.options.range.initialData).toEqual(bytes);
    expect(log.options.range.initialData.buffer).not.toBe(bytes.buffer);
    expect(log.options.disableAutoFetch).toBe(true);
  });

  test("cancelled while a page renders: that page is finished but dropped, no later page is started", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const log = makeFakeDocument([100, 100, 100], { gate: (index) => (index === 1 ? held : Promise.resolve()) });
    stubCanvas(log);
    const images = [];
    const cancel = renderThumbnails(new Uint8Array(1), 170, (index) => images.push(index));
    await waitUntil(() => log.canvases.length === 2);
    cancel();
    release();
    await waitUntil(() => log.destroyed === 1);
    expect(images).toEqual([0]);
    expect(log.rendered).toEqual([0, 1]);
    expect(log.cleaned).toEqual([0, 1]);
  });

  test("a page that fails ends the rendering with the console line; earlier images stay", async () => {
    const log = makeFakeDocument([100, 100, 100], { failOn: 1 });
    stubCanvas(log);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const images = [];
    renderThumbnails(new Uint8Array(1), 170, (index) => images.push(index));
    await waitUntil(() => log.destroyed === 1);
    expect(images).toEqual([0]);
    expect(log.cleaned).toEqual([0, 1]);
    expect(errors).toHaveBeenCalledWith("thumbnail error", expect.objectContaining({ message: "bad page" }));
  });

  test("a document PDF.js cannot open: the console line, no image, the task still destroyed", async () => {
    let destroyed = 0;
    fakePdf.current = () => ({ promise: Promise.reject(new Error("Invalid PDF structure")), destroy: async () => (destroyed += 1) });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const images = [];
    renderThumbnails(new Uint8Array(1), 170, (index) => images.push(index));
    await waitUntil(() => destroyed === 1);
    expect(images).toEqual([]);
    expect(errors).toHaveBeenCalledWith("thumbnail error", expect.objectContaining({ message: "Invalid PDF structure" }));
  });
});
