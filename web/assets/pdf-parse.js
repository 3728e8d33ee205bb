// pdf-lib holds the page's thread for as long as it parses or saves: about a
// second to count the pages of a 200 MB file, several seconds to save a merge
// of thousands of pages, with the window frozen all along. So that work runs
// in a worker, started from the application's own main script (the front end
// ships one script, and the worker runs that same script, which sees it is a
// worker and only answers these requests). Requests and answers are plain data.
import { PDFDocument } from "pdf-lib";

// The parsed document, refused when it is encrypted: pdf-lib refuses a
// document whose encryption dictionary it can resolve; one whose trailer
// names it but that still opens is refused here.
export async function parsePdf(bytes) {
  const doc = await PDFDocument.load(bytes);
  if (doc.isEncrypted || doc.context.trailerInfo.Encrypt) {
    throw new Error("The document is encrypted");
  }
  return doc;
}

// Every page of every source, sources in the given order, saved with
// pdf-lib's default options. Sources that hold no page at all (they may have
// changed since they were listed) are refused: pdf-lib would save a blank
// page in place of none.
export async function mergeSources(sources) {
  const merged = await PDFDocument.create();
  for (const bytes of sources) {
    const source = await parsePdf(bytes);
    const pages = await merged.copyPages(source, source.getPageIndices());
    for (const page of pages) merged.addPage(page);
  }
  if (merged.getPageCount() === 0) throw new Error("The files hold no pages to merge");
  return merged.save();
}

const operations = {
  count: async ([bytes]) => (await parsePdf(bytes)).getPageCount(),
  merge: mergeSources,
};

// One request { id, op, sources } to its answer { id, value } or { id, error }.
export async function answerRequest({ id, op, sources }) {
  try {
    const run = operations[op];
    if (!run) throw new Error(`unknown request ${op}`);
    return { id, value: await run(sources) };
  } catch (error) {
    return { id, error: String(error?.message ?? error) };
  }
}

export const isParseWorker = typeof document === "undefined" && typeof globalThis.WorkerGlobalScope === "function";

// The worker's side: one answer per request, in any order; bytes answered
// are handed over, not copied.
export function serveParseRequests() {
  globalThis.addEventListener("message", async ({ data }) => {
    const answer = await answerRequest(data);
    globalThis.postMessage(answer, answer.value instanceof Uint8Array ? [answer.value.buffer] : []);
  });
}

let worker = null;
let nextId = 1;
const pending = new Map();

function parseWorker() {
  if (worker) return worker;
  worker = new Worker(import.meta.url, { type: "module" });
  worker.addEventListener("message", ({ data }) => {
    const request = pending.get(data.id);
    if (!request) return;
    pending.delete(data.id);
    if ("error" in data) request.reject(new Error(data.error));
    else request.resolve(data.value);
  });
  worker.addEventListener("error", (event) => {
    // A worker that cannot run fails what it holds; the next request starts a new one.
    console.error("pdf parse worker failed:", event.message ?? event);
    for (const request of pending.values()) request.reject(new Error(`parse worker failed: ${event.message ?? ""}`));
    pending.clear();
    worker = null;
  });
  return worker;
}

function request(op, sources) {
  return new Promise((resolve, reject) => {
    const id = nextId;
    nextId += 1;
    pending.set(id, { resolve, reject });
    const target = parseWorker();
    try {
      target.postMessage({ id, op, sources }, sources.map((bytes) => bytes.buffer));
    } catch {
      // The shell's byte buffers cannot always be handed over; a copy can.
      target.postMessage({ id, op, sources });
    }
  });
}

// Off the page's thread where there is a worker (not under Node).
async function run(op, sources) {
  if (typeof Worker === "undefined") {
    const answer = await answerRequest({ id: 0, op, sources });
    if ("error" in answer) throw new Error(answer.error);
    return answer.value;
  }
  return request(op, sources);
}

// The page count of a PDF's bytes. The bytes may be handed over to the
// worker: the caller must not use them afterwards.
export function countPdfPages(bytes) {
  return run("count", [bytes]);
}

// The bytes of one PDF holding every page of the sources, in order. The
// sources may be handed over to the worker.
export function mergePdfBytes(sources) {
  return run("merge", sources);
}
