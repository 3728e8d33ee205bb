// The files PDF.js loads only when a page needs them, served from the
// application origin with the other assets: its image decoders (JPEG 2000
// and JBIG2, each as WebAssembly and as the JavaScript it falls back to where
// the WebAssembly does not compile), the colour-management module and the
// CMYK profile it applies to colours a file leaves unmanaged, the predefined
// CMaps and the standard fonts for fonts a file does not embed. Without them
// such images are drawn blank and such text in a stand-in font. The build
// copies the folders (vite.config.js); every PDF.js document that draws
// pages is opened with `pdfjsDataOptions`.

// Under this path at the application origin.
export const pdfjsDataRoot = "/pdfjs/";

// Each getDocument option naming a folder, the folder of pdfjs-dist it is
// copied from, and which of its files are served.
export const pdfjsDataFolders = [
  {
    option: "wasmUrl",
    folder: "wasm",
    // The scripting engine (quickjs-eval) draws nothing and stays out.
    files: (name) =>
      ["openjpeg.wasm", "openjpeg_nowasm_fallback.js", "jbig2.wasm", "jbig2_nowasm_fallback.js", "qcms_bg.wasm"].includes(name),
  },
  { option: "iccUrl", folder: "iccs", files: (name) => name.endsWith(".icc") },
  { option: "cMapUrl", folder: "cmaps", files: (name) => name.endsWith(".bcmap") },
  { option: "standardFontDataUrl", folder: "standard_fonts", files: (name) => /\.(pfb|ttf)$/.test(name) },
];

// The getDocument options that point PDF.js at those folders, as absolute
// URLs of the origin of `base`: by default this script's own, the
// application origin in the page and in its workers alike.
// PDF.js fetches them from its worker itself: left to choose, it would ask
// the page's thread to fetch them, as it does for any URL that is not http
// or https, which a page renderer (a worker with no document) cannot answer,
// and it would leave colour management off.
export function pdfjsDataOptions(base = import.meta.url) {
  const options = { cMapPacked: true, useWorkerFetch: true };
  for (const { option, folder } of pdfjsDataFolders) options[option] = new URL(`${pdfjsDataRoot}${folder}/`, base).href;
  return options;
}
