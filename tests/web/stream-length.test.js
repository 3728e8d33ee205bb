// The data pdf-lib reads for a stream whose /Length is an indirect object
// (mended by patches/pdf-lib+1.17.1.patch): exactly /Length bytes when the
// length checks out, wherever its object is in the file and whichever of its
// definitions came first, the last one counting, as the cross-reference table
// names it; pdf-lib's scan for `endstream` when it does not.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { PDFDocument } from "pdf-lib";

import { openPageSource } from "../../web/assets/pdf-parse.js";
import { flateContentsEndingIn, indirectLengthPdf } from "../fixtures/pdf.js";
import { contentStreams, qpdfObjects, revisedContentsPdf } from "../fixtures/stream-bytes.js";

const CR = 0x0d;
const LF = 0x0a;
const flateEndingInCR = flateContentsEndingIn(CR, "Ends in CR");
// qpdf's own way: the data's last newline counted in /Length, no other before `endstream`.
const textEndingInLF = Buffer.from("BT /F1 24 Tf 72 720 Td (Ends in LF) Tj ET\n", "latin1");
const text = Buffer.from("BT /F1 24 Tf 72 720 Td (Plain) Tj ET", "latin1");
const holdingEndstream = Buffer.from("BT /F1 24 Tf 72 720 Td (endstream) Tj ET", "latin1");

const run = promisify(execFile);

async function contentsOf(bytes) {
  const doc = await PDFDocument.load(bytes);
  return doc.getPages().map((page) => Buffer.from(page.node.Contents().getContents()));
}

const parsedContents = (pages) => contentsOf(indirectLengthPdf(pages));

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

describe("the length's last definition counts: an update's, or the second of two", () => {
  let work;
  beforeAll(() => {
    work = mkdtempSync(path.join(os.tmpdir(), "vellomar-stream-length-"));
  });
  afterAll(() => rmSync(work, { recursive: true, force: true }));

  const first = flateContentsEndingIn(CR, "First revision");
  const updated = flateContentsEndingIn(CR, "Written again by an update");
  const endingInLF = flateContentsEndingIn(LF, "Ends in LF");
  const flate = (data) => ({ data, filter: "FlateDecode" });
  const length = (value) => ({ length: value });

  test.each([
    ["an update redefines the stream, then its length", updated, [[length(first.length), flate(first)], [flate(updated), length(updated.length)]]],
    ["an update redefines the length, then the stream", updated, [[flate(first), length(first.length)], [length(updated.length), flate(updated)]]],
    ["an update redefines the length alone, a wrong one before", first, [[length(first.length + 7), flate(first)], [length(first.length)]]],
    ["defined twice, a wrong value first, the stream between", first, [[length(first.length + 7), flate(first), length(first.length)]]],
    // Short by the CR the data end in, it checks out as well: `endstream` follows after white space.
    ["defined twice, a value one byte short first, the stream between", first, [[length(first.length - 1), flate(first), length(first.length)]]],
    ["defined twice, a wrong value first, the stream before both", endingInLF, [[flate(endingInLF), length(endingInLF.length + 7), length(endingInLF.length)]]],
  ])("%s", async (name, data, revisions) => {
    const file = path.join(work, `${name}.pdf`);
    writeFileSync(file, revisedContentsPdf(revisions));
    const [contents] = await contentsOf(readFileSync(file));
    expect(contents).toEqual(data);

    // A copy of the page, as Merge, Split, Organize and Sign make it, holds
    // the stream qpdf reads in the file, and qpdf finds nothing wrong with it.
    const copy = path.join(work, `${name} copy.pdf`);
    const source = await openPageSource(new Uint8Array(readFileSync(file)));
    try {
      writeFileSync(copy, await source.pagesOf([0]));
    } finally {
      await source.close();
    }
    await run("qpdf", ["--check", copy]);
    expect(contentStreams(await qpdfObjects(file), 0)).toEqual([data.toString("base64")]);
    expect(contentStreams(await qpdfObjects(copy), 0)).toEqual([data.toString("base64")]);
  });

  test.each([
    ["an update's length wrong too", [[length(first.length), flate(first)], [{ data: text }, length(text.length + 7)]]],
    ["both definitions wrong", [[length(text.length - 5), { data: text }, length("/Twelve")]]],
    ["the last definition missing its value", [[{ data: text }, length(text.length + 7)], [length("null")]]],
  ])("a length that never checks out leaves the end to the scan: %s", async (name, revisions) => {
    const file = path.join(work, `${name}.pdf`);
    writeFileSync(file, revisedContentsPdf(revisions));
    const [contents] = await contentsOf(readFileSync(file));
    expect(contents.toString("latin1")).toBe(text.toString("latin1"));
  });
});
