// A few workers that draw page images (page-renderer.js), each with its own
// PDF.js document of the file, the pages dealt out among them and handed on
// strictly in page order. They are started when first needed and kept for
// the next file; one that fails is replaced the next time.
import { connectWorker, startWorker } from "../assets/worker-channel.js";
import { createPageDealer } from "./page-order.js";

// Beyond four, the renderers mostly take cores from the rest of the machine.
const rendererLimit = 4;
// Every renderer holds a copy of the file: together at most this much.
const copiesBudget = 512 * 1024 * 1024;
// Pages started per renderer beyond the first page not yet handed on.
const pagesAheadPerRenderer = 2;

// How many renderers for a file of `byteLength` bytes on `cores` cores: one
// core is left to the page, and every copy of the file must fit the budget.
export function rendererCount(cores, byteLength) {
  const byCores = Math.min(rendererLimit, Math.max(1, (cores || 2) - 1));
  const byMemory = Math.max(1, Math.floor(copiesBudget / Math.max(1, byteLength)));
  return Math.min(byCores, byMemory);
}

export const workersCanRender = () => typeof Worker === "function" && typeof OffscreenCanvas === "function";

const renderers = [];

function takeRenderers(count) {
  while (renderers.length < count) {
    const renderer = { channel: null };
    renderer.channel = connectWorker(startWorker(), "page renderer", () => {
      renderers.splice(renderers.indexOf(renderer), 1);
    });
    renderer.channel.request("preparePageRenderer", {}).catch(() => {});
    renderers.push(renderer);
  }
  return renderers.slice(0, count).map((renderer) => renderer.channel);
}

// Starts the renderers a file of a few megabytes would get, each loading
// PDF.js, so that opening a file waits only for its own parse: a new
// renderer takes about half a second before its first page.
export function preparePageRenderers() {
  if (workersCanRender()) takeRenderers(rendererCount(globalThis.navigator?.hardwareConcurrency, 0));
}

// Renders every page of `bytes` fitted to `fit` ({ width } or { height } in
// pixels) as a JPEG Blob of `quality`, and gives them to `onImage(index,
// blob)` in page order. `stillWanted` is asked before each page is started
// and before each image is handed on; once it answers false nothing more is
// handed on and the renderers close the document. Resolves when every page is
// handed on or the images are no longer wanted; rejects with the first
// failure, after the pages before the failed one are handed on. An error with
// `workersUnavailable` set means no renderer could start: nothing was handed on.
export async function renderInWorkers(bytes, { fit, quality, stillWanted, onImage }) {
  const channels = takeRenderers(rendererCount(globalThis.navigator?.hardwareConcurrency, bytes.byteLength));
  let dealer = null;
  let failure = null;
  let opened = 0;
  let waiting = [];
  const wake = () => {
    for (const resume of waiting) resume();
    waiting = [];
  };
  const going = () => failure === null && stillWanted();

  const handOn = (ready) => {
    for (const [index, blob] of ready) {
      if (!stillWanted()) return;
      onImage(index, blob);
    }
  };

  // One renderer's share: its own document, pages as long as there are any.
  async function renderWith(channel) {
    const copy = bytes.slice();
    const { handle, pageCount } = await channel.request("openPageDocument", { bytes: copy }, [copy.buffer]);
    opened += 1;
    try {
      await renderPages(channel, handle, pageCount);
    } finally {
      channel.request("closePageDocument", { handle }).catch(() => {});
    }
  }

  async function renderPages(channel, handle, pageCount) {
    dealer ??= createPageDealer(pageCount, pagesAheadPerRenderer * channels.length);
    while (going() && !dealer.exhausted) {
      const index = dealer.take();
      if (index === null) {
        await new Promise((resume) => waiting.push(resume));
        continue;
      }
      const blob = await channel.request("renderPageImage", { handle, index, fit, quality });
      handOn(dealer.finish(index, blob));
      wake();
    }
  }

  await Promise.all(
    channels.map((channel) =>
      renderWith(channel).catch((error) => {
        failure ??= error;
        wake();
      }),
    ),
  );
  if (failure && opened === 0 && failure.workerFailed) {
    throw Object.assign(new Error(failure.message), { workersUnavailable: true });
  }
  if (failure) throw failure;
}
