// Dragging a file over the window: from the drag's entry (the overlay shown)
// to the drop, the longest and median gap between the frames the page
// painted, as the window ships and with the overlay's former 2 px backdrop
// blur put back, in the same run. Prints a table; never fails.
//
//   node bench/drop_overlay.mjs     (needs a display; see drop-overlay.sh)

import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { startApp } from "../tests/e2e/harness.js";
import { dropFiles, openTool, writePdf } from "../tests/e2e/web-fixtures.js";
import { fmt, frameSampler, gapCells, printTable, waitInPage, webPeakKiB } from "./window-metrics.mjs";

const rounds = 3;
const formerLook = ".drop-overlay { backdrop-filter: blur(2px); -webkit-backdrop-filter: blur(2px); background: #3b6ef51f; }";

async function dragOnce(app, file) {
  await app.script(`
    window.dragSpan = {};
    const overlay = document.querySelector("#drop-overlay");
    window.dragWatch?.disconnect();
    window.dragWatch = new MutationObserver(() => {
      const shown = !overlay.classList.contains("hidden");
      if (shown) window.dragSpan.enter ??= performance.now();
      else if (window.dragSpan.enter) window.dragSpan.drop ??= performance.now();
    });
    window.dragWatch.observe(overlay, { attributes: true });`);
  const frames = await frameSampler(app, "drag");
  await dropFiles([file]);
  const span = await waitInPage(app, "return window.dragSpan.drop && window.dragSpan", { what: "the drop" });
  return { ms: span.drop - span.enter, gaps: await frames.stop({ from: span.enter, to: span.drop }) };
}

async function main() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "vellomar-bench-drag-"));
  const app = await startApp();
  try {
    const file = path.join(dir, "dragged.pdf");
    writePdf(file, { pages: 1, label: "D" });
    // Merge: a drop only adds a row, so the view stays the same from round to round.
    await openTool(app, "merge");
    const rows = [];
    for (const [name, css] of [["as shipped (tint, no blur)", ""], ["former look (2 px backdrop blur)", formerLook]]) {
      await app.script(`document.querySelector("#bench-look")?.remove();
        const style = Object.assign(document.createElement("style"), { id: "bench-look", textContent: arguments[0] });
        document.head.append(style);`, css);
      const runs = [];
      for (let i = 0; i < rounds; i += 1) runs.push(await dragOnce(app, file));
      const worst = runs.reduce((a, b) => (b.gaps.longest > a.gaps.longest ? b : a));
      const medians = runs.map((r) => r.gaps.median).sort((a, b) => a - b);
      rows.push([name, fmt.ms(Math.max(...runs.map((r) => r.ms))), ...gapCells({ longest: worst.gaps.longest, median: medians[medians.length >> 1] })]);
    }
    printTable(`Drop overlay: a file dragged over the window and dropped (${rounds} drags each, the worst shown)`, [
      ["overlay", "over the window", "longest frame gap", "median"],
      ...rows,
    ]);
    console.log(`web process peak ${fmt.mb(webPeakKiB(app))}`);
  } catch (error) {
    console.log(`drop overlay: failed: ${error.stack ?? error}`);
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
