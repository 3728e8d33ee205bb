import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

import { describe, expect, test } from "vitest";

import { pdfjsDataFolders, pdfjsDataOptions } from "../../web/kit/pdfjs-data.js";

const pdfjsRoot = path.dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));
const served = (folder) => readdirSync(path.join(pdfjsRoot, folder)).filter(pdfjsDataFolders.find((f) => f.folder === folder).files);

describe("pdfjsDataOptions", () => {
  test.each([
    ["the page", "app://localhost/index.html"],
    ["a worker's script", "app://localhost/assets/index-Ab12.js"],
  ])("from %s: every folder at the application origin, PDF.js fetching them from its worker", (_, base) => {
    expect(pdfjsDataOptions(base)).toEqual({
      wasmUrl: "app://localhost/pdfjs/wasm/",
      iccUrl: "app://localhost/pdfjs/iccs/",
      cMapUrl: "app://localhost/pdfjs/cmaps/",
      standardFontDataUrl: "app://localhost/pdfjs/standard_fonts/",
      cMapPacked: true,
      useWorkerFetch: true,
    });
  });
});

// The names PDF.js asks for, as pdfjs-dist 6.4.299 spells them.
describe("the files served from pdfjs-dist", () => {
  test("both image decoders with their fallbacks, and the colour-management module; not the scripting engine", () => {
    expect(served("wasm").sort()).toEqual(
      ["jbig2.wasm", "jbig2_nowasm_fallback.js", "openjpeg.wasm", "openjpeg_nowasm_fallback.js", "qcms_bg.wasm"],
    );
  });

  test("the CMYK profile, the packed CMaps and the standard fonts", () => {
    expect(served("iccs")).toEqual(["CGATS001Compat-v2-micro.icc"]);
    expect(served("cmaps")).toContain("UniJIS-UCS2-H.bcmap");
    expect(served("standard_fonts")).toEqual(expect.arrayContaining(["FoxitSerif.pfb", "LiberationSans-Regular.ttf"]));
  });
});
