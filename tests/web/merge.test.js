import { describe, expect, test, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));

const { mergeView } = await import("../../web/tools/merge.js");
const { setLanguage } = await import("../../web/i18n/language.js");

const entry = (name, pages) => ({ path: `/in/${name}`, name, pages });

describe("the merge view", () => {
  setLanguage("en");

  test("no rows: header and dropzone only", () => {
    const html = mergeView([], false);
    expect(html).toContain('class="dropzone"');
    expect(html).not.toContain('class="files"');
    expect(html).not.toContain('class="bar"');
    expect(html).not.toContain('class="hint"');
  });

  test("one row: the bar counts it, merging is disabled, the hint shows", () => {
    const html = mergeView([entry("a.pdf", 1)], false);
    expect(html).toContain("1 files · 1 page");
    expect(html).toContain('data-action="merge" disabled>Merge & save</button>');
    expect(html).toContain('<p class="hint">Add at least 2 files to merge.</p>');
  });

  test("three rows: positions, escaped names with their paths, the buttons by position", () => {
    const html = mergeView([entry("a.pdf", 2), entry("<b>&'c.pdf", 1), entry("d.pdf", 9)], false);
    expect(html).toContain("3 files · 12 pages");
    expect(html).toContain('title="/in/&lt;b&gt;&amp;&#39;c.pdf">&lt;b&gt;&amp;&#39;c.pdf</span>');
    expect(html.match(/class="file-idx">(\d)</g)).toEqual(['class="file-idx">1<', 'class="file-idx">2<', 'class="file-idx">3<']);
    expect(html).toContain('data-action="up" data-i="0" title="Move up" disabled>');
    expect(html).toContain('data-action="down" data-i="2" title="Move down" disabled>');
    expect(html).toContain('data-action="down" data-i="1" title="Move down">');
    expect(html).toContain('data-action="merge">Merge & save</button>');
    expect(html).not.toContain('class="hint"');
  });

  test.each([
    ["two files of no pages", [entry("a.pdf", 0), entry("b.pdf", 0)], false],
    ["three files of no pages", [entry("a.pdf", 0), entry("b.pdf", 0), entry("c.pdf", 0)], false],
    ["a file of no pages and one of two", [entry("a.pdf", 0), entry("b.pdf", 2)], true],
  ])("%s: merging enabled only when there is a page to merge, else the hint", (_, files, enabled) => {
    const html = mergeView(files, false);
    expect(html).toContain(`data-action="merge"${enabled ? "" : " disabled"}>Merge & save</button>`);
    expect(html.includes('<p class="hint">Add at least 2 files to merge.</p>')).toBe(!enabled);
  });

  test("while busy the merge button is disabled and says so", () => {
    expect(mergeView([entry("a.pdf", 1), entry("b.pdf", 1)], true)).toContain('data-action="merge" disabled>Working…</button>');
  });
});
