import { describe, expect, test, vi } from "vitest";

vi.mock("../../web/assets/shell.js", () => ({}));

const { compressState, compressTool, compressView, formatSize, resultCardHtml, savedPercent } =
  await import("../../web/tools/compress.js");
const { setLanguage } = await import("../../web/i18n/language.js");

describe("formatSize", () => {
  test.each([
    [0, "0 KB", "0 KB"],
    [511, "0 KB", "0 KB"],
    [512, "1 KB", "1 KB"],
    [356352, "348 KB", "348 KB"],
    [1048575, "1,024 KB", "1024 KB"],
    [1048576, "1 MB", "1 MB"],
    [1572864, "1.5 MB", "1,5 MB"],
    [1101005, "1.1 MB", "1,1 MB"],
    [1205862400, "1,150 MB", "1150 MB"],
  ])("%i bytes", (bytes, english, polish) => {
    expect(formatSize(bytes, "en")).toBe(english);
    expect(formatSize(bytes, "pl")).toBe(polish);
  });
});

describe("savedPercent", () => {
  test.each([
    [1000, 995, 1],
    [1000, 996, 0],
    [200000, 199000, 1],
    [200000, 199001, 0],
    [3, 2, 33],
    [1000, 0, 100],
    [1000, 1000, 0],
    [123456789, 61728394, 50],
  ])("before %i after %i", (before, after, pct) => expect(savedPercent(before, after)).toBe(pct));
});

describe("resultCardHtml", () => {
  setLanguage("en");
  const outcome = (before, after, keptOriginal = false) => ({
    before,
    after,
    images: 0,
    keptOriginal,
    output: "/out/a<b>&c's_compressed.pdf",
  });

  test("a saving of exactly half a percent shows the badge and the saving", () => {
    const html = resultCardHtml(outcome(204800, 203776), "recommended");
    expect(html).toContain('class="result-card"');
    expect(html).toContain('<span class="badge-pct">\u22121%</span>');
    expect(html).toContain("You saved 1 KB!");
  });

  test.each([
    ["one byte short of half a percent", outcome(200000, 199001)],
    ["the original kept", outcome(5000, 5000, true)],
  ])("%s gives the neutral card", (_, result) => {
    const html = resultCardHtml(result, "recommended");
    expect(html).toContain('class="result-card neutral"');
    expect(html).not.toContain("badge-pct");
    expect(html).toContain("This file is already well optimized");
  });

  test("the output name is escaped and the Strong hint shows", () => {
    const html = resultCardHtml(outcome(2097152, 1048576), "light");
    expect(html).toContain("a&lt;b&gt;&amp;c&#39;s_compressed.pdf");
    expect(html).toContain("2 MB");
    expect(html).toContain("\u221250%");
    expect(html).toContain('<p class="hint">Still too big? Try the “Strong” level.</p>');
  });

  test("no hint at the Strong level", () => {
    expect(resultCardHtml(outcome(2097152, 1048576), "strong")).not.toContain("hint");
  });
});

describe("compressView", () => {
  setLanguage("en");
  const file = { path: "/in/a<b>.pdf", name: "a<b>.pdf", pages: 3, size: 2097152 };
  const state = (changes) => ({ file, level: "recommended", outcome: null, ...changes });

  test("no file: the drop zone only", () => {
    const html = compressView(state({ file: null }));
    expect(html).toContain('data-action="pick"');
    expect(html).not.toContain('name="level"');
  });

  test("a file: its card, the chosen level checked, the button", () => {
    const html = compressView(state({ level: "strong" }), false);
    expect(html).toContain("a&lt;b&gt;.pdf");
    expect(html).toContain("3 pages · 2 MB");
    expect(html).toContain('value="strong" checked');
    expect(html).not.toContain('value="recommended" checked');
    expect(html).toContain('<button class="primary" data-action="compress">Compress & save</button>');
  });

  test("busy: the button is held and says so", () => {
    const held = '<button class="primary" data-action="compress" disabled>Working…</button>';
    expect(compressView(state(), true)).toContain(held);
  });

  test("a result: the card for the level the job ran at, in place of the levels", () => {
    const outcome = { before: 2097152, after: 1048576, images: 0, keptOriginal: false, output: "/o/a_compressed.pdf" };
    const html = compressView(state({ outcome, level: "strong" }), false);
    expect(html).toContain('class="result-card"');
    expect(html).not.toContain('name="level"');
    expect(html).not.toContain("hint");
  });
});

describe("the level while a job runs", () => {
  test("a level change while busy is undone; in the ready state it applies", async () => {
    const { busyState } = await import("../../web/assets/helpers.js");
    const render = busyState.render;
    let renders = 0;
    busyState.render = () => (renders += 1);
    try {
      busyState.busy = true;
      compressTool.change({ name: "level", value: "strong" });
      expect(renders).toBe(1);
      expect(compressState.level).toBe("recommended");
      busyState.busy = false;
      compressTool.change({ name: "level", value: "strong" });
      expect(renders).toBe(2);
      expect(compressState.level).toBe("strong");
    } finally {
      busyState.busy = false;
      compressState.level = "recommended";
      busyState.render = render;
    }
  });
});
