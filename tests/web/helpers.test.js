import { describe, expect, test, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));

const {
  applyListAction,
  baseName,
  ensurePdfExtension,
  escapeHtml,
  fitFileName,
  isImagePath,
  isPdfPath,
  joinPath,
  outputFileName,
  pageCountText,
  stemName,
} = await import("../../web/assets/helpers.js");
const { setLanguage } = await import("../../web/i18n/language.js");

describe("escapeHtml", () => {
  test.each([
    ["plain", "plain"],
    [`<a href="x">Tom & Jerry's</a>`, "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"],
    ["&amp;", "&amp;amp;"],
    ["", ""],
  ])("%j", (input, expected) => expect(escapeHtml(input)).toBe(expected));
});

describe("paths", () => {
  test.each([
    ["C:\\Docs\\report.final.pdf", "report.final.pdf", "report.final"],
    ["/home/u/notes", "notes", "notes"],
    ["/home/u/name.", "name.", "name."],
    ["/home/u/.pdf", ".pdf", ""],
    ["C:\\mixed/dir\\a.b.c", "a.b.c", "a.b"],
    ["/home/u/dir/", "", ""],
    ["plain.pdf", "plain.pdf", "plain"],
  ])("baseName and stemName of %j", (path, base, stem) => {
    expect(baseName(path)).toBe(base);
    expect(stemName(path)).toBe(stem);
  });

  const bytes = (text) => new TextEncoder().encode(text).length;

  // The stems' characters are of 1, 2, 3 and 4 bytes; the limit is 255 unless given.
  test.each([
    ["short stays", "report", "_pages.pdf", undefined, "report_pages.pdf"],
    ["exactly at the limit", "a".repeat(245), "_pages.pdf", undefined, `${"a".repeat(245)}_pages.pdf`],
    ["one byte over", "a".repeat(246), "_pages.pdf", undefined, `${"a".repeat(245)}_pages.pdf`],
    ["248 bytes and a page suffix", "a".repeat(248), "_page_1.pdf", undefined, `${"a".repeat(244)}_page_1.pdf`],
    ["two-byte letters, never halved", "ż".repeat(124), "_page_1.pdf", undefined, `${"ż".repeat(122)}_page_1.pdf`],
    ["three-byte characters", "日".repeat(83), "_edited.pdf", 20, "日日日_edited.pdf"],
    ["a character of four bytes is kept or dropped whole", "ab😀c", ".pdf", 9, "ab.pdf"],
    ["room for it exactly", "ab😀c", ".pdf", 10, "ab😀.pdf"],
    ["the suffix alone fits", "long", "_signed.pdf", 11, "_signed.pdf"],
    ["an empty stem", "", "_compressed.pdf", undefined, "_compressed.pdf"],
  ])("fitFileName: %s", (_what, stem, suffix, limit, expected) => {
    const fitted = fitFileName(stem, suffix, limit);
    expect(fitted).toBe(expected);
    expect(bytes(fitted)).toBeLessThanOrEqual(limit ?? 255);
    expect(fitted.endsWith(suffix)).toBe(true);
  });

  test("a name of 252 bytes gives a proposed name within 255 bytes for every suffix", () => {
    const name = `${"ł".repeat(124)}.pdf`;
    expect(bytes(name)).toBe(252);
    for (const suffix of ["_pages.pdf", "_page_001.pdf", "_edited.pdf", "_compressed.pdf", "_signed.pdf"]) {
      const proposed = outputFileName(`/home/u/${name}`, suffix);
      expect(bytes(proposed)).toBeLessThanOrEqual(255);
      expect(proposed).toBe(`${"ł".repeat(Math.floor((255 - suffix.length) / 2))}${suffix}`);
    }
  });

  test.each([
    ["C:\\Out", "a.pdf", "C:\\Out\\a.pdf"],
    ["C:\\", "a.pdf", "C:\\a.pdf"],
    ["/home/u", "a.pdf", "/home/u/a.pdf"],
    ["/home/u/", "a.pdf", "/home/u/a.pdf"],
    ["/", "a.pdf", "/a.pdf"],
  ])("joinPath(%j, %j)", (folder, name, expected) => expect(joinPath(folder, name)).toBe(expected));

  test.each([
    ["scan.PDF", "scan.PDF", true],
    ["scan", "scan.pdf", false],
    ["scan.txt", "scan.txt.pdf", false],
    ["/a/b.Pdf", "/a/b.Pdf", true],
    ["/a/pdf", "/a/pdf.pdf", false],
  ])("ensurePdfExtension and isPdfPath of %j", (path, ensured, isPdf) => {
    expect(ensurePdfExtension(path)).toBe(ensured);
    expect(isPdfPath(path)).toBe(isPdf);
  });

  test.each([
    ["photo.JPEG", true],
    ["x.webp", true],
    ["a.jpg", true],
    ["a.png", true],
    ["a.GIF", true],
    ["a.bmp", true],
    ["x.tif", false],
    ["x.jpg.txt", false],
    ["jpg", false],
    ["x.pdf", false],
  ])("isImagePath(%j) is %s", (path, expected) => expect(isImagePath(path)).toBe(expected));
});

describe("pageCountText", () => {
  test.each([
    ["en", 0, "0 pages"],
    ["en", 1, "1 page"],
    ["en", 2, "2 pages"],
    ["pl", 0, "0 str."],
    ["pl", 1, "1 str."],
    ["pl", 12, "12 str."],
  ])("%s %i", (lang, count, expected) => {
    setLanguage(lang);
    expect(pageCountText(count)).toBe(expected);
  });
});

describe("applyListAction", () => {
  test.each([
    ["up", 1, ["b", "a", "c"], true],
    ["up", 0, ["a", "b", "c"], false],
    ["down", 1, ["a", "c", "b"], true],
    ["down", 2, ["a", "b", "c"], false],
    ["remove", 1, ["a", "c"], true],
    ["remove", 5, ["a", "b", "c"], false],
    ["rotate", 1, ["a", "b", "c"], false],
  ])("%s at %i", (action, index, after, result) => {
    const list = ["a", "b", "c"];
    expect(applyListAction(list, action, index)).toBe(result);
    expect(list).toEqual(after);
  });

  test("remove on the only row empties the list and hands the row to the callback", () => {
    const list = ["only"];
    const removed = [];
    expect(applyListAction(list, "remove", 0, (row) => removed.push(row))).toBe(true);
    expect(list).toEqual([]);
    expect(removed).toEqual(["only"]);
  });
});
