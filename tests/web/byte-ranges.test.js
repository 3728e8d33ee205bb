import { describe, expect, test, vi } from "vitest";

// PDF.js's transport base as far as ours uses it: what it is told arrives here.
vi.mock("pdfjs-dist", () => ({
  PDFDataRangeTransport: class {
    constructor(length, initialData) {
      this.length = length;
      this.initialData = initialData;
      this.received = [];
    }
    onDataRange(begin, chunk) {
      this.received.push([begin, [...chunk]]);
    }
  },
}));

const { bytesTransport, firstChunk, localBytesTransport, openingBytes, rangeChunkSize, rangeCopy, rangeLoadingOptions, wholeToRendererUpTo } =
  await import("../../web/kit/byte-ranges.js");

const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("rangeCopy", () => {
  const bytes = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]).subarray(2);
  test.each([
    [0, 3, [2, 3, 4]],
    [5, 8, [7, 8, 9]],
    // Cut at the end of the bytes, as PDF.js asks for whole chunks.
    [6, 100, [8, 9]],
    [4, 4, []],
  ])("%i–%i", (begin, end, expected) => {
    const copy = rangeCopy(bytes, begin, end);
    expect([...copy]).toEqual(expected);
    // Its own buffer, of just that range: cloning a subarray would clone the whole file.
    expect(copy.buffer.byteLength).toBe(expected.length);
  });

  test.each([
    [-1, 3],
    [3, 2],
    [8, 9],
    [0.5, 2],
  ])("%s–%s is refused", (begin, end) => expect(() => rangeCopy(bytes, begin, end)).toThrow("no such range"));

  test("bytes handed over elsewhere are refused", () => {
    const gone = new Uint8Array(4);
    structuredClone(gone.buffer, { transfer: [gone.buffer] });
    expect(() => rangeCopy(gone, 0, 2)).toThrow("no longer there");
  });
});

describe("openingBytes", () => {
  // A renderer's document asks the page for no range of a small file.
  test.each([
    ["a file within one chunk goes whole", 10, 10],
    ["a file of several chunks goes whole", 3 * rangeChunkSize + 5, 3 * rangeChunkSize + 5],
    ["a file at the limit goes whole", wholeToRendererUpTo, wholeToRendererUpTo],
    ["a larger file goes as its first chunk", wholeToRendererUpTo + 1, rangeChunkSize],
  ])("%s", (_, length, sent) => {
    const bytes = Uint8Array.from({ length }, (_, i) => i % 253);
    const opening = openingBytes(bytes);
    expect(opening.byteLength).toBe(sent);
    expect(opening.subarray(0, 300)).toEqual(bytes.subarray(0, Math.min(300, sent)));
    expect(opening[sent - 1]).toBe(bytes[sent - 1]);
    // A copy of its own, which may be handed over.
    expect(opening.buffer).not.toBe(bytes.buffer);
    expect(opening.buffer.byteLength).toBe(sent);
  });
});

describe("bytesTransport", () => {
  test("each range PDF.js asks for arrives on a later turn, as read", async () => {
    const bytes = Uint8Array.from({ length: 3 * rangeChunkSize + 5 }, (_, i) => i % 251);
    const transport = localBytesTransport(bytes);
    expect(transport.length).toBe(bytes.byteLength);
    expect(transport.initialData).toEqual(bytes.subarray(0, rangeChunkSize));
    expect(transport.initialData.buffer.byteLength).toBe(rangeChunkSize);
    transport.requestDataRange(3 * rangeChunkSize, 4 * rangeChunkSize);
    // PDF.js files its request after asking: nothing may come before.
    expect(transport.received).toEqual([]);
    await turn();
    expect(transport.received).toEqual([[3 * rangeChunkSize, [...bytes.subarray(3 * rangeChunkSize)]]]);
    expect(rangeLoadingOptions(transport)).toEqual({ range: transport, rangeChunkSize, disableAutoFetch: true, disableStream: true });
  });

  test("a small file is its first chunk; an empty one has no initial data", () => {
    expect([...firstChunk(new Uint8Array([7, 8]))]).toEqual([7, 8]);
    expect(localBytesTransport(new Uint8Array(0)).initialData).toBe(null);
  });

  test("a range that cannot be read is told, until PDF.js gives the document up", async () => {
    const failures = [];
    const transport = bytesTransport(10 * rangeChunkSize, () => Promise.reject(new Error("gone")), {
      onFailure: (error) => failures.push(error.message),
    });
    transport.requestDataRange(0, rangeChunkSize);
    await turn();
    expect(failures).toEqual(["gone"]);
    transport.abort();
    transport.requestDataRange(rangeChunkSize, 2 * rangeChunkSize);
    await turn();
    expect(failures).toEqual(["gone"]);
    expect(transport.received).toEqual([]);
  });

  test("nothing arrives for a range asked for before PDF.js gave the document up", async () => {
    let answer;
    const transport = bytesTransport(10, () => new Promise((resolve) => (answer = resolve)));
    transport.requestDataRange(0, 10);
    await turn();
    transport.abort();
    answer(new Uint8Array(10));
    await turn();
    expect(transport.received).toEqual([]);
  });
});
