import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, describe, expect, test, vi } from "vitest";
import { pdfText } from "../fixtures/pdf.js";

const files = new Map();
vi.mock("../../web/assets/shell.js", () => ({
  readFile: async (file) => {
    if (!files.has(file)) throw new Error("No such file or directory (os error 2)");
    return files.get(file);
  },
}));

vi.mock("../../web/assets/pdf-parse.js", async (original) => {
  const real = await original();
  return { ...real, countPdfPages: vi.fn(real.countPdfPages) };
});

const { loadFileEntry, loadPdf } = await import("../../web/assets/helpers.js");
const { countPdfPages } = await import("../../web/assets/pdf-parse.js");

const latin1 = (text) => new Uint8Array(Buffer.from(text, "latin1"));
const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-load-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// qpdf encrypts a plain document; an empty user password opens without one.
function encrypted(userPassword) {
  const plain = path.join(dir, "plain.pdf");
  const out = path.join(dir, `enc-${userPassword || "open"}.pdf`);
  writeFileSync(plain, pdfText({ pages: 2 }), "latin1");
  execFileSync("qpdf", ["--encrypt", userPassword, "owner", "256", "--", plain, out]);
  return new Uint8Array(readFileSync(out));
}

describe("loadPdf", () => {
  test("a plain document opens with its pages", async () => {
    files.set("/p.pdf", latin1(pdfText({ pages: 3 })));
    expect((await loadPdf("/p.pdf")).getPageCount()).toBe(3);
  });

  test.each([
    ["opens without a password", () => encrypted("")],
    ["needs a password", () => encrypted("user")],
    // The trailer names an encryption dictionary that is not there.
    ["names a missing encryption dictionary", () => latin1(pdfText({ trailer: "/Encrypt 99 0 R " }))],
  ])("an encrypted document that %s is refused as encrypted", async (_, bytes) => {
    files.set("/e.pdf", bytes());
    await expect(loadPdf("/e.pdf")).rejects.toThrow(/encrypted/);
  });

  test.each([
    ["/missing.pdf", /os error 2/],
    ["/garbage.pdf", /./],
  ])("%s fails, not as encrypted", async (file, message) => {
    files.set("/garbage.pdf", latin1("this is not a PDF"));
    const error = await loadPdf(file).catch((e) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toMatch(message);
    expect(error.message.toLowerCase()).not.toContain("encrypt");
  });
});

describe("loadFileEntry", () => {
  test("counts the pages of the file read", async () => {
    files.set("/q.pdf", latin1(pdfText({ pages: 4 })));
    expect(await loadFileEntry("/q.pdf")).toEqual({ path: "/q.pdf", name: "q.pdf", pages: 4 });
  });

  test("an open no longer wanted once the file is read counts nothing and answers none", async () => {
    files.set("/q.pdf", latin1(pdfText({ pages: 4 })));
    countPdfPages.mockClear();
    expect(await loadFileEntry("/q.pdf", () => false)).toBe(null);
    expect(countPdfPages).not.toHaveBeenCalled();
  });
});
