import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

import { pdfjsDataFolders, pdfjsDataRoot } from "./web/kit/pdfjs-data.js";

const webRoot = fileURLToPath(new URL("./web", import.meta.url));
const pdfjsRoot = path.dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));

// The logo is served as "/app-icon.svg" under its own name, not hashed.
function appIcon() {
  return {
    name: "vellomar-app-icon",
    generateBundle() {
      this.emitFile({
        type: "asset",
        fileName: "app-icon.svg",
        source: readFileSync(`${webRoot}/app-icon.svg`),
      });
    },
  };
}

// PDF.js's decoders, CMaps, fonts and colour profile, under their own names
// at the folders web/kit/pdfjs-data.js names: PDF.js asks for them by name.
function pdfjsData() {
  return {
    name: "vellomar-pdfjs-data",
    generateBundle() {
      for (const { folder, files } of pdfjsDataFolders) {
        const names = readdirSync(path.join(pdfjsRoot, folder)).filter(files);
        if (names.length === 0) this.error(`pdfjs-dist/${folder} holds none of the files PDF.js loads from there`);
        for (const name of names) {
          this.emitFile({
            type: "asset",
            fileName: `${pdfjsDataRoot.slice(1)}${folder}/${name}`,
            source: readFileSync(path.join(pdfjsRoot, folder, name)),
          });
        }
      }
    },
  };
}

export default defineConfig({
  root: webRoot,
  base: "/",
  publicDir: false,
  plugins: [appIcon(), pdfjsData()],
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
});
