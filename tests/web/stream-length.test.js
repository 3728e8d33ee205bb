// The data pdf-lib reads for a stream whose /Length is an indirect object
// (mended by patches/pdf-lib+1.17.1.patch): exactly /Length bytes when the
// length checks out, wherever its object is in the file; pdf-lib's scan for
// `endstream` when it does not.
import { describe, expect, test } from "vitest";
import { PDFDocument } from "pdf-lib";

import { flateContentsEndingIn, indirectLengthPdf } from "../fixtures/pdf.js";

const CR = 0x0d;
const LF = 0x0a;
const flateEndingInCR = flateContentsEndingIn(CR, "Ends in CR");
// qpdf's own way: the data's last newline counted in /Length, no other before `endstream`.
const textEndingInLF = Buffer.from("BT /F1 24 Tf 72 720 Td (Ends in LF) Tj ET\n", "latin1");
const text = Buffer.from("BT /F1 24 Tf 72 720 Td (Plain) Tj ET", "latin1");
const holdingEndstream = Buffer.from("BT /F1 24 Tf 72 720 Td (endstream) Tj ET", "latin1");

async function parsedContents(pages) {
  const doc = await PDFDocument.load(indirectLengthPdf(pages));
  return doc.getPages().map((page) => Buffer.from(page.node.Contents().getContents()));
}

describe("a stream whose length is an indirect object that checks out keeps every byte", () => {
  test.each([
    ["Flate data ending in CR, the length's object before the stream", { data: flateEndingInCR, filter: "FlateDecode", lengthAt: "before" }],
    ["Flate data ending in CR, the length's object after the stream", { data: flateEndingInCR, filter: "FlateDecode", lengthAt: "after" }],
    ["Flate data ending in CR before CR LF and endstream", { data: flateEndingInCR, filter: "FlateDecode", lengthAt: "after", eol: "\r\n" }],
    ["data ending in LF right before endstream, length after", { data: textEndingInLF, lengthAt: "after", eol: "" }],
    ["data holding the word endstream, length before", { data: holdingEndstream, lengthAt: "before" }],
    ["data holding the word endstream, length after", { data: holdingEndstream, lengthAt: "after" }],
  ])("%s", async (_, page) => {
    expect(page.data.at(-1) === CR || page.data.at(-1) === LF || page.data.includes("endstream")).toBe(true);
    const [contents] = await parsedContents([page]);
    expect(contents.equals(page.data)).toBe(true);
  });

  test("the pages after such streams are parsed as written", async () => {
    const pages = [
      { data: holdingEndstream, lengthAt: "before" },
      { data: flateEndingInCR, filter: "FlateDecode", lengthAt: "after" },
      { data: text, lengthAt: "before" },
    ];
    const contents = await parsedContents(pages);
    expect(contents.map((bytes) => bytes.toString("latin1"))).toEqual(pages.map(({ data }) => data.toString("latin1")));
  });
});

describe("a length that does not check out leaves the end to pdf-lib's scan", () => {
  test.each([
    ["too short, before", { lengthAt: "before", length: text.length - 5 }],
    ["too short, after", { lengthAt: "after", length: text.length - 5 }],
    ["too long, ending inside endstream", { lengthAt: "after", length: text.length + 3 }],
    ["beyond the end of the file", { lengthAt: "after", length: 10 ** 9 }],
    ["negative", { lengthAt: "before", length: -1 }],
    ["not whole", { lengthAt: "after", length: 12.5 }],
    ["not a number", { lengthAt: "after", length: "/Twelve" }],
    ["its object missing", { lengthAt: "missing" }],
  ])("%s", async (_, page) => {
    const [contents] = await parsedContents([{ data: text, ...page }]);
    expect(contents.toString("latin1")).toBe(text.toString("latin1"));
  });
});
