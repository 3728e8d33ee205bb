import { describe, expect, test, vi } from "vitest";
import { PDFDocument } from "pdf-lib";

vi.mock("pdfjs-dist", () => ({ getDocument: vi.fn(), GlobalWorkerOptions: {} }));

const { warmUpDocument } = await import("../../web/kit/page-renderer.js");

describe("the renderer's warm-up page", () => {
  // PDF.js would quietly rebuild a broken table, and then the warm-up would
  // not run the code a sound file runs.
  test("is a one-page PDF whose cross-reference table points at each object", async () => {
    const bytes = warmUpDocument();
    const text = new TextDecoder("latin1").decode(bytes);
    const table = text.slice(Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)[1]));
    expect(table.startsWith("xref\n0 6\n")).toBe(true);
    const offsets = [...table.matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
    expect(offsets).toHaveLength(5);
    offsets.forEach((offset, i) => expect(text.startsWith(`${i + 1} 0 obj\n`, offset)).toBe(true));
    const length = Number(/\/Length (\d+) >>\nstream\n/.exec(text)[1]);
    expect(text.slice(text.indexOf("stream\n") + 7).indexOf("\nendstream")).toBe(length);
    expect((await PDFDocument.load(bytes)).getPageCount()).toBe(1);
  });
});
