// Every page of each clean, unencrypted file of the shared corpus copied the
// way Merge, Split, Organize and Sign's parse worker copy pages (a new
// document of the pages, saved), and each stream reachable from a page holds
// in the copy the bytes it holds in the file, as qpdf reads both. Files qpdf
// warns about are left out: what their streams hold depends on the reader's
// repairs. Skipped when there is no corpus.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { openPageSource } from "../../web/assets/pdf-parse.js";
import { qpdfObjects, streamDifferences } from "../fixtures/stream-bytes.js";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const corpus = path.join(repoRoot, "../shared/corpus");
const manifest = path.join(corpus, "MANIFEST.tsv");

function cleanFiles() {
  const [head, ...lines] = readFileSync(manifest, "utf8").trimEnd().split("\n");
  const names = head.split("\t");
  return lines
    .map((line) => Object.fromEntries(line.split("\t").map((value, i) => [names[i], value])))
    .filter((row) => row.encryption === "no" && row.qpdf_check === "ok")
    .map((row) => row.file)
    .filter((file) => existsSync(path.join(corpus, file)))
    .sort();
}

const files = existsSync(manifest) ? cleanFiles() : [];

if (files.length === 0) test.skip("pages of the corpus copied: no corpus at ../shared/corpus", () => {});
else describe("pages of the corpus copied keep every stream's bytes", () => {
  let work;
  beforeAll(() => {
    work = mkdtempSync(path.join(os.tmpdir(), "vellomar-page-copy-"));
  });
  afterAll(() => rmSync(work, { recursive: true, force: true }));

  // Side by side: the copies run in this thread, qpdf's reads in processes
  // of their own.
  test.concurrent.each(files)("%s", { timeout: 300_000 }, async (name) => {
    const file = path.join(corpus, name);
    const source = await openPageSource(new Uint8Array(readFileSync(file)));
    const copy = path.join(work, name);
    try {
      writeFileSync(copy, await source.pagesOf([...Array(source.pages).keys()]));
    } finally {
      await source.close();
    }
    const [from, to] = await Promise.all([qpdfObjects(file), qpdfObjects(copy)]);
    expect(to.pages.length).toBe(from.pages.length);
    expect(streamDifferences(from, to, from.pages.map((_, i) => [i, i]))).toEqual([]);
    rmSync(copy);
  });
});
