import { afterEach, describe, expect, test, vi } from "vitest";
import { PDFDocument } from "pdf-lib";
import { pdfText } from "../fixtures/pdf.js";

// The shell, as far as Split uses it: files by path, the reads counted, the
// dialogs answering at once, the writes kept.
const files = new Map();
const reads = [];
const written = new Map();
const released = [];
let folderChosen = "/out";
let saveChosen = "/out/chosen.pdf";
vi.mock("../../web/assets/shell.js", () => ({
  readFile: async (file) => {
    reads.push(file);
    if (!files.has(file)) throw new Error("No such file or directory (os error 2)");
    return files.get(file).slice();
  },
  writeFile: async (file, bytes) => {
    written.set(file, new Uint8Array(bytes));
  },
  releaseFileBytes: (bytes) => released.push(bytes),
  openDialog: async () => folderChosen,
  saveDialog: async () => saveChosen,
}));

// The one toast, as much of it as the helpers touch.
const toast = { className: "", innerHTML: "", style: {}, classList: { contains: () => true, add: () => {} }, append: () => {} };
globalThis.document = {
  querySelector: (selector) => (selector === "#toast" ? toast : null),
  querySelectorAll: () => [],
  createElement: () => ({ addEventListener: () => {} }),
};

const { openSplitFile, splitAndSave, splitState } = await import("../../web/tools/split.js");

const latin1 = (text) => new Uint8Array(Buffer.from(text, "latin1"));

async function pageCountOf(bytes) {
  return (await PDFDocument.load(bytes)).getPageCount();
}

afterEach(() => {
  files.clear();
  reads.length = 0;
  written.clear();
  released.length = 0;
});

describe("splitting the file that was opened", () => {
  // Reading a large file a second time for the split cost the page's thread
  // a second array of the file's size: the split works from the bytes the
  // open read, so what it saves is the file as it was opened.
  test.each([
    ["a range into one file", { splitMode: "fromto", splitFrom: "2", splitTo: "4" }, ["/out/chosen.pdf"], [3]],
    ["every page into a folder", { splitMode: "each" }, ["/out/scan_page_1.pdf", "/out/scan_page_2.pdf", "/out/scan_page_3.pdf", "/out/scan_page_4.pdf", "/out/scan_page_5.pdf"], [1, 1, 1, 1, 1]],
  ])("%s: the file is read once, at the open, even when it is gone by the split", async (_, fields, paths, pages) => {
    files.set("/in/scan.pdf", latin1(pdfText({ pages: 5, label: "S" })));
    await openSplitFile("/in/scan.pdf");
    expect(splitState.splitFile).toMatchObject({ path: "/in/scan.pdf", pages: 5 });
    files.delete("/in/scan.pdf");
    Object.assign(splitState, fields);
    await splitAndSave();
    expect(reads).toEqual(["/in/scan.pdf"]);
    expect([...written.keys()]).toEqual(paths);
    expect(await Promise.all([...written.values()].map(pageCountOf))).toEqual(pages);
  });

  test("a second split of the same open reads nothing either, its bytes still whole", async () => {
    files.set("/in/scan.pdf", latin1(pdfText({ pages: 5, label: "S" })));
    await openSplitFile("/in/scan.pdf");
    Object.assign(splitState, { splitMode: "custom", splitRange: "5, 1" });
    await splitAndSave();
    saveChosen = "/out/again.pdf";
    await splitAndSave();
    expect(reads).toEqual(["/in/scan.pdf"]);
    expect(await Promise.all([...written.values()].map(pageCountOf))).toEqual([2, 2]);
  });

  test("the bytes of a file another one replaces are given back, those of the file shown are kept", async () => {
    files.set("/in/first.pdf", latin1(pdfText({ pages: 2, label: "F" })));
    files.set("/in/second.pdf", latin1(pdfText({ pages: 3, label: "G" })));
    await openSplitFile("/in/first.pdf");
    const first = splitState.splitFile.bytes;
    // The file the test before left open.
    released.length = 0;
    await splitAndSave();
    expect(released).toEqual([]);
    await openSplitFile("/in/second.pdf");
    expect(released).toEqual([first]);
    expect(splitState.splitFile.bytes).not.toBe(first);
  });
});
