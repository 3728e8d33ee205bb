// A few workers that draw page images (page-renderer.js), each with its own
// PDF.js document of the file, the pages dealt out among them and handed on
// strictly in page order. A small file goes to each whole with its open; a
// larger one's documents read it in ranges, which the page answers from the
// one copy of the bytes the tool keeps, so a renderer serves a file whatever
// its size (a large one gets fewer of them, for their memory). They are
// started when first needed and kept for the next file; one that fails is
// replaced the next time.
import { connectWorker, startWorker } from "../assets/worker-channel.js";
import { openingBytes, rangeCopy } from "./byte-ranges.js";
import { createPageDealer } from "./page-order.js";

// Beyond four, the renderers mostly take cores from the rest of the machine.
const rendererLimit = 4;
// A file larger than this is drawn by `largeFileRenderers`. The tool's copy
// and the ranges the renderers' documents keep until they are closed both
// grow with the file, to some 1.2 GB for a 600 MB scan, and each renderer
// drawing such a scan holds some 125–150 MB of its own on top (a decoded
// 12-megapixel page alone is 48 MB): two keep the web process of that scan
// near 1.9 GB where four took it to 2.1–2.2 GB, and draw it in about 1.5
// times as long, still within pdftoppm's time on eight busy cores. Renewing
// renderers instead, to give back their ranges, cost more than it freed
// while every new document of a large file cost the process about the
// file's length (PDF.js's buffer of the file's whole length, which
// patches/pdfjs-dist+6.4.299.patch has since done away with).
export const largeRenderedFile = 256 * 1024 * 1024;
const largeFileRenderers = 2;
// Pages started per renderer beyond the first page not yet handed on.
const pagesAheadPerRenderer = 2;

// How many renderers on `cores` cores draw a file of `length` bytes: one
// core is left to the page. Without a length, how many to start ahead.
export function rendererCount(cores, length = 0) {
  const limit = length > largeRenderedFile ? largeFileRenderers : rendererLimit;
  return Math.min(limit, Math.max(1, (cores || 2) - 1));
}

// The files being drawn, by the number their renderers ask for ranges of.
const sources = new Map();
let nextSource = 1;

// A renderer's request for bytes [begin, end) of file `source`: a copy of
// that range alone, handed over to it.
export function answerRenderer(op, { source, begin, end }) {
  if (op !== "readRange") throw new Error(`unknown request ${op}`);
  const bytes = sources.get(source);
  if (!bytes) throw new Error("the document is no longer open");
  return rangeCopy(bytes, begin, end);
}

export const workersCanRender = () => typeof Worker === "function" && typeof OffscreenCanvas === "function";

const renderers = [];

function takeRenderers(count) {
  while (renderers.length < count) {
    const renderer = { channel: null };
    const dropped = () => renderers.splice(renderers.indexOf(renderer), 1);
    renderer.channel = connectWorker(startWorker(), "page renderer", dropped, answerRenderer);
    renderer.channel.request("preparePageRenderer", {}).catch(() => {});
    renderers.push(renderer);
  }
  return renderers.slice(0, count).map((renderer) => renderer.channel);
}

// Starts the renderers, each loading PDF.js, so that opening a file waits
// only for its own parse: a new renderer takes about half a second before
// its first page.
export function preparePageRenderers() {
  if (workersCanRender()) takeRenderers(rendererCount(globalThis.navigator?.hardwareConcurrency));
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
  const source = nextSource;
  nextSource += 1;
  sources.set(source, bytes);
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
    const initialData = openingBytes(bytes);
    const { handle, pageCount } = await channel.request(
      "openPageDocument",
      { source, length: bytes.byteLength, initialData },
      [initialData.buffer],
    );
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

  try {
    await Promise.all(
      channels.map((channel) =>
        renderWith(channel).catch((error) => {
          failure ??= error;
          wake();
        }),
      ),
    );
  } finally {
    sources.delete(source);
  }
  if (failure && opened === 0 && failure.workerFailed) {
    throw Object.assign(new Error(failure.message), { workersUnavailable: true });
  }
  if (failure) throw failure;
}
