// Parsing a PDF to count its pages holds the page's thread for as long as the
// parse takes: about a second for a 200 MB file, with the window frozen. So
// the parse runs in a worker, started from the application's own main script
// (the front end ships one script, and the worker runs that same script, which
// sees it is a worker and only answers parse requests). Answers are plain data.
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

export const isParseWorker = typeof document === "undefined" && typeof globalThis.WorkerGlobalScope === "function";

// The worker's side: one answer per request, in any order.
export function serveParseRequests() {
  globalThis.addEventListener("message", async ({ data: { id, bytes } }) => {
    try {
      const doc = await parsePdf(bytes);
      globalThis.postMessage({ id, pages: doc.getPageCount() });
    } catch (error) {
      globalThis.postMessage({ id, error: String(error?.message ?? error) });
    }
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
    else request.resolve(data.pages);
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

// The page count of a PDF's bytes. The bytes may be handed over to the
// worker: the caller must not use them afterwards.
export async function countPdfPages(bytes) {
  if (typeof Worker === "undefined") return (await parsePdf(bytes)).getPageCount();
  return new Promise((resolve, reject) => {
    const id = nextId;
    nextId += 1;
    pending.set(id, { resolve, reject });
    const target = parseWorker();
    try {
      target.postMessage({ id, bytes }, [bytes.buffer]);
    } catch {
      // The shell's byte buffers cannot always be handed over; a copy can.
      target.postMessage({ id, bytes });
    }
  });
}
