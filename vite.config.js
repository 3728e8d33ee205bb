import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const webRoot = fileURLToPath(new URL("./web", import.meta.url));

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

export default defineConfig({
  root: webRoot,
  base: "/",
  publicDir: false,
  plugins: [appIcon()],
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
});
