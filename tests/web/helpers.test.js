import { describe, expect, test, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));

const {
  applyListAction,
  baseName,
  ensurePdfExtension,
  escapeHtml,
  isImagePath,
  isPdfPath,
  joinPath,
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
