import { afterAll, describe, expect, test, vi } from "vitest";
import { PDFDocument } from "pdf-lib";

vi.mock("../../web/assets/shell.js", () => ({}));

// Counting workers that answer in this thread and remember being ended;
// `counting` is the one the last count went to.
let counting = null;
class FakeWorker {
  constructor() {
    this.listeners = [];
    this.ended = false;
  }
  addEventListener(type, listener) {
    if (type === "message") this.listeners.push(listener);
  }
  terminate() {
    this.ended = true;
  }
  postMessage(message) {
    if (message.op === "countOpen") counting = this;
    (async () => {
      const { answerRequest } = await import("../../web/assets/worker-channel.js");
      return answerRequest(message);
    })().then((data) => this.listeners.forEach((listener) => listener({ data })));
  }
}
vi.stubGlobal("Worker", FakeWorker);
afterAll(() => vi.unstubAllGlobals());

const { countPagesOfOpen, largeCountedFile } = await import("../../web/assets/helpers.js");

// A document of `pages` pages and, beside them, a stream of `padding` bytes.
async function pdfOf(pages, padding) {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i += 1) doc.addPage([200, 200]);
  doc.context.register(doc.context.stream(new Uint8Array(padding)));
  return doc.save({ useObjectStreams: false });
}

const open = () => Object.assign(() => true, { signal: new AbortController().signal });

describe("the counting worker of an open", () => {
  test.each([
    ["a small file: kept for the next count", 1024, false],
    ["a large file: ended once it has answered, its copy with it", largeCountedFile + 1024, true],
  ])("%s", async (_, padding, ended) => {
    expect(await countPagesOfOpen(await pdfOf(3, padding), open(), { kept: true })).toBe(3);
    const first = counting;
    expect(first.ended).toBe(ended);
    // The next count takes the kept one, or another.
    expect(await countPagesOfOpen(await pdfOf(2, 16), open(), { kept: true })).toBe(2);
    expect(counting === first).toBe(!ended);
  });
});
