import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig, transformWithEsbuild } from "vite";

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

// PDF.js's worker script is the readable build, for the mend in patches/ to
// apply to it; shipped minified as pdfjs-dist's own .min build is, since
// every page renderer and the page load it (its full text took each of them
// tens of milliseconds and several megabytes more).
function minifiedPdfjsWorker() {
  return {
    name: "vellomar-pdfjs-worker",
    async generateBundle(_, bundle) {
      const workers = Object.values(bundle).filter((file) => file.type === "asset" && /^assets\/pdf\.worker-.*\.mjs$/.test(file.fileName));
      if (workers.length !== 1) this.error(`expected one PDF.js worker script among the assets, found ${workers.length}`);
      const [worker] = workers;
      const source = typeof worker.source === "string" ? worker.source : new TextDecoder().decode(worker.source);
      const { code } = await transformWithEsbuild(source.replace(/\/\/# sourceMappingURL=\S+\s*$/, ""), "pdf.worker.mjs", {
        minify: true,
        format: "esm",
        target: "esnext",
        legalComments: "inline",
      });
      worker.source = code;
    },
  };
}

export default defineConfig({
  root: webRoot,
  base: "/",
  publicDir: false,
  plugins: [appIcon(), pdfjsData(), minifiedPdfjsWorker()],
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
});
