import { afterAll, describe, expect, test, vi } from "vitest";
import { pdfText } from "../fixtures/pdf.js";

// A worker that answers in this thread. Like WebKit's, it can refuse to take
// a buffer over (JavaScriptCore will not move one its C API has touched, and
// the shell's reads in the web process are such buffers).
const worker = { refuseTransfer: false, transferred: [], cloned: 0 };
class FakeWorker {
  constructor() {
    this.listeners = [];
    this.serve = null;
  }
  addEventListener(type, listener) {
    if (type === "message") this.listeners.push(listener);
  }
  postMessage(message, transfer = []) {
    if (transfer.length > 0 && worker.refuseTransfer) {
      throw new TypeError("Cannot transfer an ArrayBuffer whose backing store has been accessed by the JavaScriptCore C API");
    }
    if (transfer.length > 0) worker.transferred.push(...transfer);
    else worker.cloned += 1;
    (async () => {
      const { answerRequest } = await import("../../web/assets/worker-channel.js");
      return answerRequest(message);
    })().then((data) => this.listeners.forEach((listener) => listener({ data })));
  }
}
vi.stubGlobal("Worker", FakeWorker);
afterAll(() => vi.unstubAllGlobals());

const { countPdfPages } = await import("../../web/assets/pdf-parse.js");
const latin1 = (text) => new Uint8Array(Buffer.from(text, "latin1"));

describe("countPdfPages through the parse worker", () => {
  test.each([
    ["moves the buffer when the engine lets it", false, { transferred: 1, cloned: 0 }],
    ["copies the bytes when the engine refuses to move their buffer", true, { transferred: 0, cloned: 1 }],
  ])("%s", async (_, refuse, sent) => {
    Object.assign(worker, { refuseTransfer: refuse, transferred: [], cloned: 0 });
    const bytes = latin1(pdfText({ pages: 4 }));
    expect(await countPdfPages(bytes)).toBe(4);
    expect({ transferred: worker.transferred.length, cloned: worker.cloned }).toEqual(sent);
    if (refuse) expect(worker.transferred).toEqual([]);
    else expect(worker.transferred[0]).toBe(bytes.buffer);
  });

  test("a parse failure in the worker rejects with its text, whichever way the bytes went", async () => {
    for (const refuse of [false, true]) {
      worker.refuseTransfer = refuse;
      await expect(countPdfPages(latin1("not a PDF at all"))).rejects.toThrow(/PDF/);
    }
  });
});

const { countKeptPdfPages, countPiecesOnTheWay } = await import("../../web/assets/pdf-parse.js");

describe("countKeptPdfPages: the caller keeps its bytes", () => {
  test.each([
    ["in one piece", 1 << 20],
    ["in pieces, the last one short", 97],
    ["a byte at a time", 1],
  ])("%s", async (_, pieceSize) => {
    Object.assign(worker, { refuseTransfer: false, transferred: [], cloned: 0 });
    const bytes = latin1(pdfText({ pages: 5 }));
    const before = bytes.slice();
    expect(await countKeptPdfPages(bytes, { pieceSize })).toBe(5);
    expect(bytes).toEqual(before);
    // Only pieces of their own went over, never the caller's buffer.
    expect(worker.transferred).not.toContain(bytes.buffer);
    const pieces = worker.transferred.filter((buffer) => buffer.byteLength > 0);
    expect(pieces.reduce((sum, buffer) => sum + buffer.byteLength, 0)).toBe(bytes.byteLength);
    expect(Math.max(...pieces.map((buffer) => buffer.byteLength))).toBeLessThanOrEqual(pieceSize);
  });

  test("pieces are cut into the buffers the worker hands back, never more of full size than are on their way", async () => {
    Object.assign(worker, { refuseTransfer: false, transferred: [], cloned: 0 });
    const bytes = latin1(pdfText({ pages: 5 }));
    expect(await countKeptPdfPages(bytes, { pieceSize: 64 })).toBe(5);
    const full = worker.transferred.filter((buffer) => buffer.byteLength === 64);
    expect(full.length).toBe(Math.floor(bytes.byteLength / 64));
    expect(new Set(full).size).toBeLessThanOrEqual(countPiecesOnTheWay);
  });

  test("the next pieces go while the worker has not yet answered the first, as many as may be on their way", async () => {
    const bytes = latin1(pdfText({ pages: 5 }));
    const pieceSize = 16;
    const pieces = Math.ceil(bytes.byteLength / pieceSize);
    expect(pieces).toBeGreaterThan(countPiecesOnTheWay + 1);
    // A worker that answers a piece only when told to, and puts every piece
    // it is sent in place, as the counting worker does.
    const whole = new Uint8Array(bytes.byteLength);
    const held = [];
    const sentBeforeAnswers = [];
    let answered = 0;
    const request = (op, args) => {
      if (op === "countOpen") return Promise.resolve(1);
      // What it put together, in place of a count, to be compared.
      if (op === "countFinish") return Promise.resolve(whole.slice());
      const [, offset, piece] = args;
      whole.set(piece, offset);
      sentBeforeAnswers.push(answered);
      // Handed back, as the worker hands back each piece.
      return new Promise((resolve) => held.push(() => resolve(piece)));
    };
    const counting = countKeptPdfPages(bytes, { request, pieceSize });
    for (let turn = 0; turn < 10; turn++) await Promise.resolve();
    // None answered: as many on their way as allowed, and no more.
    expect(sentBeforeAnswers).toEqual(Array(countPiecesOnTheWay).fill(0));
    while (answered < pieces) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      held.shift()?.();
      answered += 1;
    }
    expect(await counting).toEqual(bytes);
    expect(sentBeforeAnswers.length).toBe(pieces);
    // Each later piece went once the oldest on its way came back.
    sentBeforeAnswers.slice(countPiecesOnTheWay).forEach((before, i) => expect(before).toBe(i + 1));
  });

  test("a count whose worker is ended for an open overtaken midway rejects at once and cuts no further piece", async () => {
    Object.assign(worker, { refuseTransfer: false, transferred: [], cloned: 0 });
    const bytes = latin1(pdfText({ pages: 5 }));
    const controller = new AbortController();
    const sent = [];
    // The counting worker, ended after the second piece: it never answers again.
    const request = (op, args, transfer) => {
      if (op === "countPiece") sent.push(args[1]);
      if (sent.length >= 2) {
        controller.abort();
        return new Promise(() => {});
      }
      return new Promise((resolve) => resolve(op === "countOpen" ? 1 : true));
    };
    await expect(countKeptPdfPages(bytes, { request, signal: controller.signal, pieceSize: 16 })).rejects.toThrow();
    expect(sent).toEqual([0, 16]);
  });

  test("a file pdf-lib refuses rejects with its text", async () => {
    await expect(countKeptPdfPages(latin1("not a PDF at all, and a little longer"), { pieceSize: 8 })).rejects.toThrow(/PDF/);
    const encrypted = latin1(pdfText({ pages: 2, trailer: "/Encrypt << /Filter /Standard >>" }));
    await expect(countKeptPdfPages(encrypted, { pieceSize: 64 })).rejects.toThrow("encrypted");
  });
});

const { mergePdfBytes } = await import("../../web/assets/pdf-parse.js");
const { PDFDocument } = await import("pdf-lib");

// The fixture's pages show their label uncompressed.
const pageTexts = async (bytes) =>
  (await PDFDocument.load(bytes)).getPages().map((page) => Buffer.from(page.node.Contents().getContents()).toString("latin1"));

describe("merging in the worker", () => {
  test("every page of every source, sources in order, a source twice gives its pages twice", async () => {
    worker.refuseTransfer = true;
    const a = () => latin1(pdfText({ pages: 2, label: "A" }));
    const b = () => latin1(pdfText({ pages: 1, label: "B", rotate: 90 }));
    const merged = await PDFDocument.load(await mergePdfBytes([b(), a(), b()]));
    expect(merged.getPageCount()).toBe(4);
    expect(merged.getPages().map((page) => page.getRotation().angle)).toEqual([90, 0, 0, 90]);
  });

  test("sources of no pages alone are refused rather than saved as a blank page; with pages beside them they add none", async () => {
    const empty = () => latin1(pdfText({ pages: 0 }));
    await expect(mergePdfBytes([empty(), empty()])).rejects.toThrow("no pages");
    const merged = await PDFDocument.load(await mergePdfBytes([empty(), latin1(pdfText({ pages: 2 })), empty()]));
    expect(merged.getPageCount()).toBe(2);
  });

  test("sources given as they are read go in their order; a read that fails ends the merge with its error", async () => {
    worker.refuseTransfer = false;
    async function* reads(labels, failAt = -1) {
      for (const [i, label] of labels.entries()) {
        if (i === failAt) throw new Error(`cannot read ${label}`);
        yield latin1(pdfText({ pages: 1, label }));
      }
    }
    const texts = await pageTexts(await mergePdfBytes(reads(["C", "A", "B"])));
    expect(texts.map((text) => /\((\w) 1\)/.exec(text)[1])).toEqual(["C", "A", "B"]);
    await expect(mergePdfBytes(reads(["C", "A", "B"], 2))).rejects.toThrow("cannot read B");
  });

  test("an encrypted or unreadable source fails the whole merge with its text", async () => {
    await expect(mergePdfBytes([latin1(pdfText({ pages: 1 })), latin1("not a PDF at all")])).rejects.toThrow(/PDF/);
    await expect(mergePdfBytes([latin1(pdfText({ trailer: "/Encrypt 99 0 R " }))])).rejects.toThrow("encrypted");
  });
});


const { openPageSource } = await import("../../web/assets/pdf-parse.js");

describe("taking pages out of a document open in the worker", () => {

  test("a page file holds that one page, written with a cross-reference table; a selection keeps pdf-lib's object streams", async () => {
    const source = await openPageSource(latin1(pdfText({ pages: 3, label: "Leaf" })));
    try {
      expect(source.pages).toBe(3);
      const second = await source.pageFile(1);
      const text = Buffer.from(second).toString("latin1");
      const [only, ...more] = await pageTexts(second);
      expect(more).toEqual([]);
      expect(only).toContain("(Leaf 2)");
      expect(text).not.toContain("/ObjStm");
      expect(text).toMatch(/\nxref\n0 \d+\n[\s\S]*\ntrailer\n/);

      const selection = await source.pagesOf([2, 0]);
      expect(Buffer.from(selection).toString("latin1")).toContain("/ObjStm");
      const texts = await pageTexts(selection);
      expect(texts.map((text) => /\(Leaf \d\)/.exec(text)[0])).toEqual(["(Leaf 3)", "(Leaf 1)"]);
    } finally {
      await source.close();
    }
  });

  test("once closed, the document gives no more pages", async () => {
    const source = await openPageSource(latin1(pdfText({ pages: 1 })));
    await source.close();
    await expect(source.pageFile(0)).rejects.toThrow("no longer open");
  });
});
