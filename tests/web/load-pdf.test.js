import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, describe, expect, test, vi } from "vitest";
import { pdfText } from "../fixtures/pdf.js";

const files = new Map();
// Reads that end when a test says: path → promise of the bytes.
const reads = new Map();
// The bytes given back to the shell, in order.
const released = [];
vi.mock("../../web/assets/shell.js", () => ({
  readFile: async (file) => {
    if (reads.has(file)) return reads.get(file);
    if (!files.has(file)) throw new Error("No such file or directory (os error 2)");
    return files.get(file);
  },
  releaseFileBytes: (bytes) => released.push(bytes),
}));

// The one toast, as much of it as the helpers touch.
const toast = { className: "", innerHTML: "", style: {}, classList: { contains: () => true, add: () => {} }, append: () => {} };
globalThis.document = { querySelector: (selector) => (selector === "#toast" ? toast : null), querySelectorAll: () => [] };

vi.mock("../../web/assets/pdf-parse.js", async (original) => {
  const real = await original();
  return { ...real, countPdfPages: vi.fn(real.countPdfPages) };
});

const { loadFileEntry, loadPdf, readingFileBytes, releaseFileBytes } = await import("../../web/assets/helpers.js");
const { latestRequests } = await import("../../web/kit/latest-open.js");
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

describe("loadFileEntry for an open that a later one overtakes", () => {
  // Each case: the bytes the read brings, whether a later open began while
  // it read, and the toast shown afterwards (none: the one before it stays).
  test.each([
    { name: "a good file, overtaken", bytes: () => latin1(pdfText({ pages: 2 })), overtaken: true, shown: "before" },
    { name: "an encrypted file, overtaken", bytes: () => encrypted("user"), overtaken: true, shown: "before" },
    { name: "a damaged file, overtaken", bytes: () => latin1("%PDF-1.4 cut short"), overtaken: true, shown: "before" },
    { name: "an encrypted file, not overtaken", bytes: () => encrypted("user"), overtaken: false, shown: "This PDF is password-protected: x.pdf" },
    { name: "a damaged file, not overtaken", bytes: () => latin1("%PDF-1.4 cut short"), overtaken: false, shown: "Could not read file: x.pdf" },
  ])("$name", async ({ bytes, overtaken, shown }) => {
    toast.innerHTML = "<span>before</span>";
    const begin = latestRequests();
    let arrive;
    reads.set("/x.pdf", new Promise((resolve) => (arrive = resolve)));
    countPdfPages.mockClear();
    const entry = loadFileEntry("/x.pdf", begin());
    if (overtaken) begin();
    arrive(bytes());
    expect(await entry).toBe(null);
    reads.delete("/x.pdf");
    expect(toast.innerHTML).toBe(`<span>${shown}</span>`);
    if (overtaken) expect(countPdfPages).not.toHaveBeenCalled();
  });

  test("an open overtaken while its pages are counted ends then, and its failure shows nothing", async () => {
    toast.innerHTML = "<span>before</span>";
    const begin = latestRequests();
    files.set("/c.pdf", latin1(pdfText({ pages: 2 })));
    let fail;
    countPdfPages.mockClear();
    countPdfPages.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    const entry = loadFileEntry("/c.pdf", begin());
    await vi.waitFor(() => expect(countPdfPages).toHaveBeenCalled());
    begin();
    expect(await entry).toBe(null);
    fail(new Error("The document is encrypted"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(toast.innerHTML).toBe("<span>before</span>");
  });

  test("an open overtaken while the shell reads answers at once, without waiting for the bytes, and has none to give back", async () => {
    released.length = 0;
    const begin = latestRequests();
    reads.set("/slow.pdf", new Promise(() => {}));
    const entry = loadFileEntry("/slow.pdf", begin());
    begin();
    expect(await entry).toBe(null);
    reads.delete("/slow.pdf");
    expect(released).toEqual([]);
  });
});

describe("the bytes an open read are given back once nothing reads them", () => {
  // How the count ends, and whether a later open overtakes it first.
  test.each([
    { name: "counted", end: (count) => count.resolve(2), overtaken: false, entry: { path: "/g.pdf", name: "g.pdf", pages: 2 } },
    { name: "refused by the count", end: (count) => count.reject(new Error("damaged")), overtaken: false, entry: null },
    { name: "overtaken while counted", end: () => {}, overtaken: true, entry: null },
  ])("$name: given back then, not before", async ({ end, overtaken, entry }) => {
    const bytes = latin1(pdfText({ pages: 2 }));
    files.set("/g.pdf", bytes);
    const count = {};
    countPdfPages.mockImplementationOnce(() => new Promise((resolve, reject) => Object.assign(count, { resolve, reject })));
    released.length = 0;
    const begin = latestRequests();
    const loading = loadFileEntry("/g.pdf", begin());
    await vi.waitFor(() => expect(count.resolve).toBeDefined());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(released).toEqual([]);
    if (overtaken) begin();
    end(count);
    expect(await loading).toEqual(entry);
    expect(released.length).toBe(1);
    expect(released[0]).toBe(bytes);
  });

  test("bytes a save still reads are given back once the last reader is done, and once only", async () => {
    const bytes = new Uint8Array(8);
    released.length = 0;
    const saves = [];
    const reading = [1, 2].map(() => readingFileBytes(bytes, () => new Promise((resolve) => saves.push(resolve))));
    releaseFileBytes(bytes);
    releaseFileBytes(bytes);
    saves[0]();
    await reading[0];
    expect(released).toEqual([]);
    saves[1]();
    await reading[1];
    expect(released).toEqual([bytes]);
    // Read and not let go: kept.
    const other = new Uint8Array(8);
    await readingFileBytes(other, async () => {});
    expect(released).toEqual([bytes]);
    releaseFileBytes(other);
    expect(released).toEqual([bytes, other]);
  });
});
