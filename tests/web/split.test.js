import { describe, expect, test, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));

const { fromToPages, pageFileName, parsePageRanges, rangePreviewHtml, selectedSplitPages, splitView, writeInOrder } =
  await import("../../web/tools/split.js");
const { setLanguage } = await import("../../web/i18n/language.js");

// 1-based pages, as a user reads them; null for an invalid text.
const pages = (text, count = 10) => parsePageRanges(text, count)?.map((i) => i + 1) ?? null;

describe("parsePageRanges", () => {
  test.each([
    ["1-3, 5, 8-", [1, 2, 3, 5, 8, 9, 10]],
    ["-3", [1, 2, 3]],
    ["8-", [8, 9, 10]],
    ["3 - 5", [3, 4, 5]],
    ["3, 1-2, 3", [3, 1, 2, 3]],
    ["007", [7]],
    ["2;4", [2, 4]],
    [" 2 ,\t4\n", [2, 4]],
    ["1-10", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    ["10-10", [10]],
    [",,5,,", [5]],
    ["4-4, 4", [4, 4]],
  ])("%j selects %j", (text, expected) => expect(pages(text)).toEqual(expected));

  test.each([
    "5-3", "0", "11", "99", "-", "1 2", "2.5", "+3", "-0", "0-2", "1-11",
    "1\u20133", "a", "1-3-5", "", " ", ",,", " ; , ", "1--3", "٣",
  ])("%j is invalid on ten pages", (text) => expect(pages(text)).toBeNull());

  test("a range open at the end runs to the page count", () => {
    expect(pages("2-", 3)).toEqual([2, 3]);
    expect(pages("1-", 0)).toBeNull();
  });
});

describe("selection of each mode", () => {
  const file = { path: "/d/a.pdf", name: "a.pdf", pages: 10 };
  const state = (over) => ({ splitFile: file, splitMode: "fromto", splitFrom: "1", splitTo: "10", splitRange: "", ...over });

  test.each([
    ["4", "6", [3, 4, 5]],
    ["1", "10", [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ["4", "2", null],
    ["", "3", null],
    ["1", "11", null],
    ["0", "3", null],
    ["1.5", "3", null],
    ["abc", "3", null],
  ])("page range %j to %j", (from, to, expected) => {
    expect(fromToPages(from, to, 10)).toEqual(expected);
    expect(selectedSplitPages(state({ splitFrom: from, splitTo: to }))).toEqual(expected);
  });

  test("custom mode reads the text field, not the number fields", () => {
    expect(selectedSplitPages(state({ splitMode: "custom", splitRange: "2, 9-", splitFrom: "x" }))).toEqual([1, 8, 9]);
  });

  test("no file, no selection", () => {
    expect(selectedSplitPages(state({ splitFile: null }))).toBeNull();
  });
});

describe("the preview line", () => {
  setLanguage("en");
  const file = { path: "/d/a.pdf", name: "a.pdf", pages: 20 };
  const custom = (splitRange) => ({ splitFile: file, splitMode: "custom", splitFrom: "1", splitTo: "1", splitRange });

  test.each([
    ["1-3, 5", '<span class="good">Will save 4 page(s): 1, 2, 3, 5</span>'],
    ["1-12", '<span class="good">Will save 12 page(s): 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12</span>'],
    ["1-13", '<span class="good">Will save 13 page(s): 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, \u2026</span>'],
    ["5-3", '<span class="bad">Invalid page range (1\u201320)</span>'],
    ["   ", "Type page numbers: 1-5 = pages 1 to 5, 2,4 = pages 2 and 4, 6- = from 6 to the end"],
  ])("%j", (text, expected) => expect(rangePreviewHtml(custom(text))).toBe(expected));

  test("nothing without a file", () => expect(rangePreviewHtml({ ...custom("1"), splitFile: null })).toBe(""));
});

describe("the view", () => {
  setLanguage("en");
  const file = { path: "/d/<x>&'y.pdf", name: "<x>&'y.pdf", pages: 7 };
  const state = (over) => ({ splitFile: file, splitMode: "fromto", splitFrom: "1", splitTo: "7", splitRange: "", ...over });

  test("no file: the dropzone only", () => {
    const html = splitView({ ...state(), splitFile: null }, false);
    expect(html).toContain('class="dropzone"');
    expect(html).not.toContain('name="mode"');
  });

  test("page-range mode: its fields enabled, the preview under them, names escaped", () => {
    const html = splitView(state({ splitFrom: '"><b>' }), false);
    expect(html).toContain("&lt;x&gt;&amp;&#39;y.pdf");
    expect(html).not.toContain("<x>");
    expect(html).toContain('value="&quot;&gt;&lt;b&gt;"');
    expect(html).toMatch(/<label class="option on"><input type="radio" name="mode" value="fromto" checked>/);
    expect(html).toContain('id="to" min="1" max="7" value="7">');
    expect(html).not.toContain('id="range"');
    expect(html.match(/range-preview/g)).toHaveLength(1);
    expect(html).toContain("Creates 7 files in the folder you choose.");
  });

  test("custom mode: number fields disabled, the text field with its preview", () => {
    const html = splitView(state({ splitMode: "custom", splitRange: "2-3" }), false);
    expect(html).toContain('id="from" min="1" max="7" value="1" disabled>');
    expect(html).toContain('id="range" placeholder="e.g. 1-3, 5, 8-" value="2-3">');
    expect(html).toContain("Will save 2 page(s): 2, 3");
  });

  test("every-page mode: no preview; the button is disabled only while busy", () => {
    const html = splitView(state({ splitMode: "each", splitTo: "99" }), false);
    expect(html).not.toContain("range-preview");
    expect(html).toContain('<button class="primary" data-action="split">Split & save</button>');
    expect(splitView(state(), true)).toContain('data-action="split" disabled>Working…</button>');
  });
});

describe("page file names", () => {
  test.each([
    [0, 9, "r_page_1.pdf"],
    [8, 9, "r_page_9.pdf"],
    [0, 10, "r_page_01.pdf"],
    [9, 10, "r_page_10.pdf"],
    [0, 120, "r_page_001.pdf"],
    [119, 120, "r_page_120.pdf"],
  ])("page %i of %i", (index, count, name) => expect(pageFileName("r", index, count)).toBe(name));

  test("a stem of 248 bytes is cut so that every page's name fits in 255 bytes, the number kept", () => {
    const stem = "ą".repeat(124);
    const names = [0, 9, 119].map((index) => pageFileName(stem, index, 120));
    expect(names).toEqual([`${"ą".repeat(121)}_page_001.pdf`, `${"ą".repeat(121)}_page_010.pdf`, `${"ą".repeat(121)}_page_120.pdf`]);
    for (const name of names) expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(255);
  });
});

describe("writing the page files", () => {
  // Writes that end when the test says, recording what runs meanwhile.
  function recorder({ failAt = [] } = {}) {
    const log = { started: [], ended: [], mostAtOnce: 0, running: 0, finish: new Map() };
    const write = (path, bytes) =>
      new Promise((resolve, reject) => {
        log.started.push(path);
        log.running += 1;
        log.mostAtOnce = Math.max(log.mostAtOnce, log.running);
        log.finish.set(path, () => {
          log.running -= 1;
          log.ended.push(path);
          if (failAt.includes(path)) reject(new Error(`disk full at ${path}`));
          else resolve(bytes);
        });
      });
    return { log, write };
  }
  const make = (index) => ({ path: `p${index}`, bytes: Promise.resolve(new Uint8Array([index])) });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  // Ends the writes under way, oldest first, until `done` settles.
  async function drive(log, done) {
    let over = false;
    done.then(() => (over = true), () => (over = true));
    while (!over) {
      await settle();
      const next = log.started.find((path) => !log.ended.includes(path));
      if (next) log.finish.get(next)();
    }
  }

  test("every file in index order, a few under way at once and never more", async () => {
    const { log, write } = recorder();
    const done = writeInOrder(10, make, write);
    await drive(log, done);
    await done;
    expect(log.started).toEqual(Array.from({ length: 10 }, (_, i) => `p${i}`));
    expect(log.mostAtOnce).toBeGreaterThan(1);
    expect(log.mostAtOnce).toBeLessThanOrEqual(3);
  });

  test("a failed write: no write starts after it is seen, and its error comes once the writes under way have ended", async () => {
    const { log, write } = recorder({ failAt: ["p4"] });
    const done = writeInOrder(10, make, write);
    await drive(log, done);
    await expect(done).rejects.toThrow("disk full at p4");
    expect(log.running).toBe(0);
    expect(log.started).toContain("p4");
    expect(log.started.length).toBeLessThanOrEqual(4 + 3);
    expect(log.started).toEqual(log.ended);
  });

  test("of two failed writes the earlier page's error is told; a page that could not be made is not written", async () => {
    const both = recorder({ failAt: ["p2", "p1"] });
    // p1's write is ended after p2's, so p2's failure is seen first.
    const done = writeInOrder(5, make, both.write);
    for (let i = 0; i < 20 && both.log.started.length < 3; i += 1) await settle();
    both.log.finish.get("p0")();
    both.log.finish.get("p2")();
    await settle();
    both.log.finish.get("p1")();
    await drive(both.log, done);
    await expect(done).rejects.toThrow("disk full at p1");

    const { log, write } = recorder();
    const unmade = (index) => (index === 2 ? { path: "p2", bytes: Promise.reject(new Error("page 3 is damaged")) } : make(index));
    const failing = writeInOrder(5, unmade, write);
    await drive(log, failing);
    await expect(failing).rejects.toThrow("page 3 is damaged");
    expect(log.started).toEqual(["p0", "p1"]);
  });
});
