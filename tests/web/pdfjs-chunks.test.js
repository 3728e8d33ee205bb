import { describe, expect, test } from "vitest";
import "./pdfjs-node.js";

const pdfjs = await import("pdfjs-dist");

const { localBytesTransport, rangeChunkSize, rangeLoadingOptions } = await import("../../web/kit/byte-ranges.js");

// PDF.js's worker code runs in this process here (its fake worker), so the
// document's chunked stream lives where this test can measure its memory.

const latin1 = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));

// A PDF of these objects (each [dictionary, stream bytes, or a length of
// filler bytes, or null]) with a correct cross-reference table. Filler is
// written straight into the file, so that no large array of it is left for
// the collector while the test measures memory.
function pdfOf(objects) {
  const parts = [latin1("%PDF-1.7\n")];
  let length = parts[0].length;
  const offsets = [];
  const push = (bytes) => {
    parts.push(bytes);
    length += bytes.length;
  };
  objects.forEach(([dict, data], i) => {
    offsets.push(length);
    if (data) {
      const dataLength = typeof data === "number" ? data : data.length;
      push(latin1(`${i + 1} 0 obj\n${dict.replace(">>", ` /Length ${dataLength} >>`)}\nstream\n`));
      push(typeof data === "number" ? { filler: data, length: data } : data);
      push(latin1("\nendstream\nendobj\n"));
    } else {
      push(latin1(`${i + 1} 0 obj\n${dict}\nendobj\n`));
    }
  });
  const xref = length;
  const rows = offsets.map((offset) => `${String(offset).padStart(10, "0")} 00000 n \n`).join("");
  push(latin1(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${rows}`));
  push(latin1(`trailer\n<< /Size ${objects.length + 1} /Root 2 0 R >>\nstartxref\n${xref}\n%%EOF\n`));
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    if (part.filler) bytes.fill(0x41, at, at + part.filler);
    else bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

// An unread stream far larger than what drawing the page reads; the page's
// content (many lines of text) and its image (raw RGB) each span several
// chunks, and start off a chunk's boundary.
const unreadLength = 48 << 20;
const side = 300;
const pixel = (i) => (i * 7 + (i >> 9)) % 251;
const lines = Array.from({ length: 2500 }, (_, i) => `line ${i} of the page`);
function chunkyPdf() {
  const content = lines.map((line, i) => `BT /F1 4 Tf 10 ${790 - (i % 190) * 4} Td (${line}) Tj ET`).join("\n");
  const image = Uint8Array.from({ length: side * side * 3 }, (_, i) => pixel(i));
  return pdfOf([
    ["<< /Type /Junk >>", unreadLength],
    ["<< /Type /Catalog /Pages 3 0 R >>", null],
    ["<< /Type /Pages /Kids [4 0 R] /Count 1 >>", null],
    [
      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 6 0 R >> /XObject << /Im1 7 0 R >> >> /Contents 5 0 R >>",
      null,
    ],
    ["<< >>", latin1(`q 300 0 0 300 100 100 cm /Im1 Do Q\n${content}`)],
    ["<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", null],
    [`<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB /BitsPerComponent 8 >>`, image],
  ]);
}

const imageOf = (page, name) => new Promise((resolve) => page.objs.get(name, resolve));

describe("a document read by ranges", () => {
  test("holds the chunks it read, and reads objects that span chunks whole", async () => {
    const bytes = chunkyPdf();
    expect(bytes.length).toBeGreaterThan(unreadLength);
    const before = process.memoryUsage().arrayBuffers;
    const read = [];
    const transport = localBytesTransport(bytes);
    const request = transport.requestDataRange.bind(transport);
    transport.requestDataRange = (begin, end) => {
      read.push(end - begin);
      request(begin, end);
    };
    const task = pdfjs.getDocument({ ...rangeLoadingOptions(transport), verbosity: 0 });
    const doc = await task.promise;
    try {
      const page = await doc.getPage(1);
      const text = await page.getTextContent();
      const shown = text.items.map((item) => item.str).filter((str) => str.trim());
      expect(shown).toEqual(lines);

      const operators = await page.getOperatorList();
      const paint = operators.fnArray.indexOf(pdfjs.OPS.paintImageXObject);
      expect(paint).toBeGreaterThanOrEqual(0);
      const image = await imageOf(page, operators.argsArray[paint][0]);
      expect([image.width, image.height]).toEqual([side, side]);
      // Decoded to RGBA or kept RGB: either way every pixel is the one written.
      const channels = image.data.length / (side * side);
      const wrong = Array.from({ length: side * side * 3 }, (_, i) => i).find(
        (i) => image.data[Math.floor(i / 3) * channels + (i % 3)] !== pixel(i),
      );
      expect(wrong).toBeUndefined();

      // What the page needed came in a few ranges, and the unread stream stayed
      // unread...
      const readTotal = read.reduce((sum, length) => sum + length, 0);
      expect(readTotal).toBeLessThan(16 * rangeChunkSize);
      // ...and the document holds no buffer of the file's length for it.
      const held = process.memoryUsage().arrayBuffers - before;
      expect(held).toBeLessThan(bytes.length / 4);
    } finally {
      await task.destroy();
    }
  });
});
