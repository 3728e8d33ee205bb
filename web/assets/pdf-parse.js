// pdf-lib holds the thread it runs on for as long as it parses or saves:
// about a second to count the pages of a 200 MB file, several seconds to save
// a merge of thousands of pages. So that work runs in the background worker
// (worker-channel.js), and the window keeps painting meanwhile.
import { PDFDocument, ParseSpeeds } from "pdf-lib";
import { handleTable, registerOperations, runInBackground } from "./worker-channel.js";

// pdf-lib gives the event loop a turn every hundred objects it parses and
// every fifty it saves. A worker has nothing else to run, and each turn
// costs it a clamped timer (4 ms once timers nest), which for thousands of
// pages adds up to seconds; so the worker's documents never yield.
export const workerSaveOptions = { objectsPerTick: Infinity };

// The parsed document, refused when it is encrypted: pdf-lib refuses a
// document whose encryption dictionary it can resolve; one whose trailer
// names it but that still opens is refused here. `options` are pdf-lib's
// load options.
export async function parsePdf(bytes, options = {}) {
  const doc = await PDFDocument.load(bytes, options);
  if (doc.isEncrypted || doc.context.trailerInfo.Encrypt) {
    throw new Error("The document is encrypted");
  }
  return doc;
}

function parseInWorker(bytes) {
  return parsePdf(bytes, { parseSpeed: ParseSpeeds.Fastest });
}

// pdf-lib copies every stream's data out of the file as it parses it: a
// second whole copy of a scan, and most of the time its count takes. A count
// keeps nothing of the document, so its streams may be views of the file.
class ViewSlices extends Uint8Array {
  slice(begin, end) {
    return this.subarray(begin, end);
  }
}

async function countInWorker(bytes) {
  const doc = await parseInWorker(new ViewSlices(bytes.buffer, bytes.byteOffset, bytes.byteLength));
  return doc.getPageCount();
}

// Documents being merged, and documents opened for taking pages out.
const merges = handleTable();
const openSources = handleTable();

// Every page of `bytes`'s document appended to the merge.
async function addToMerge(handle, bytes) {
  const merged = merges.get(handle);
  const source = await parseInWorker(bytes);
  for (const page of await merged.copyPages(source, source.getPageIndices())) merged.addPage(page);
}

// The merge saved with pdf-lib's default options. One that holds no page at
// all (its files may have changed since they were listed) is refused: pdf-lib
// would save a blank page in place of none.
function saveMerge(handle) {
  const merged = merges.get(handle);
  if (merged.getPageCount() === 0) throw new Error("The files hold no pages to merge");
  return merged.save(workerSaveOptions);
}

async function openSource(bytes) {
  const doc = await parseInWorker(bytes);
  return { handle: openSources.open(doc), pages: doc.getPageCount() };
}

// A one-page file holds a few dozen objects: packing them into a deflated
// object stream, with a cross-reference stream to find them, took most of
// the time of making each file of a split into single pages (several times
// the copying) and saves a few per cent of its bytes. Those files are saved
// with a classic cross-reference table instead.
const pageFileSaveOptions = { ...workerSaveOptions, useObjectStreams: false };

// A new document of the pages at `indices` (0-based, in that order, a
// repeated index copied again), saved with pdf-lib's default options, or as
// a single page's file when `asPageFile`.
async function pagesOf(handle, indices, asPageFile) {
  const source = openSources.get(handle);
  const out = await PDFDocument.create();
  for (const page of await out.copyPages(source, indices)) out.addPage(page);
  return out.save(asPageFile ? pageFileSaveOptions : workerSaveOptions);
}

// Files whose pages are being counted, as their pieces come in.
const counts = handleTable();

// The piece is answered, handed back, so that the page cuts the next one into
// the same buffer.
function countPiece(handle, offset, piece) {
  const whole = counts.get(handle);
  if (offset + piece.byteLength > whole.byteLength) throw new Error("a piece beyond the end of the file");
  whole.set(piece, offset);
  return piece;
}

function countFinish(handle) {
  const whole = counts.get(handle);
  counts.close(handle);
  return countInWorker(whole);
}

registerOperations({
  count: ([bytes]) => countInWorker(bytes),
  countOpen: async ([length]) => counts.open(new Uint8Array(length)),
  countPiece: async ([handle, offset, piece]) => countPiece(handle, offset, piece),
  countFinish: ([handle]) => countFinish(handle),
  countDrop: async ([handle]) => counts.close(handle),
  mergeOpen: async () => merges.open(await PDFDocument.create()),
  mergeAdd: ([handle, bytes]) => addToMerge(handle, bytes),
  mergeSave: ([handle]) => saveMerge(handle),
  mergeClose: async ([handle]) => merges.close(handle),
  openSource: ([bytes]) => openSource(bytes),
  pagesOf: ([handle, indices, asPageFile]) => pagesOf(handle, indices, asPageFile),
  closeSource: async ([handle]) => openSources.close(handle),
});

// The page count of a PDF's bytes. The bytes may be handed over to the
// worker: the caller must not use them afterwards.
export function countPdfPages(bytes) {
  return runInBackground("count", [bytes], [bytes.buffer]);
}

// The pieces a kept file is sent to the worker in: each a copy the page's
// thread makes in a few milliseconds, so a whole copy of a large file never
// holds it. The worker hands each piece back, and a later one is cut into a
// buffer that came back: new memory costs this machine more to touch the
// first time than the copy itself (2.4 s for 600 MB of fresh pieces, 0.05 s
// into the same few).
export const countPieceSize = 16 * 1024 * 1024;

// The pieces on their way at once. With one, every piece waited for a turn
// of the worker's event loop and then of the page's, which is busy with the
// renderers' ranges while a file opens: some 30 ms a piece, 1.5 s for a
// 600 MB scan, where the copying itself is a fraction of that. With a few,
// the worker always has the next piece to put in place while the page cuts
// another.
export const countPiecesOnTheWay = 3;

// `promise`, or a rejection as soon as `signal` is aborted: a worker that is
// ended for it never answers.
function unlessAborted(promise, signal) {
  if (!signal) return promise;
  return new Promise((resolve, reject) => {
    const aborted = () => reject(signal.reason ?? new Error("the count was stopped"));
    if (signal.aborted) return aborted();
    signal.addEventListener("abort", aborted, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener("abort", aborted));
  });
}

// The page count of a PDF's bytes that the caller keeps (for drawing and
// saving): the worker gets them piece by piece and holds its one copy only
// while it counts. `request` sends to the worker that counts (by default the
// background worker); once `signal` is aborted no further piece is cut and
// the count rejects at once. `pieceSize` is for tests.
export async function countKeptPdfPages(bytes, { request = runInBackground, signal, pieceSize = countPieceSize } = {}) {
  const handle = await unlessAborted(request("countOpen", [bytes.byteLength]), signal);
  // The pieces sent and not yet answered, oldest first.
  const onTheWay = [];
  const returned = [];
  const keep = (piece) => {
    if (piece instanceof Uint8Array && piece.byteLength === pieceSize) returned.push(piece);
  };
  try {
    for (let offset = 0; offset < bytes.byteLength; offset += pieceSize) {
      if (onTheWay.length >= countPiecesOnTheWay) await unlessAborted(onTheWay.shift(), signal);
      await unlessAborted(Promise.resolve(), signal);
      const part = bytes.subarray(offset, offset + pieceSize);
      // A short last piece gets a buffer of its own size.
      const piece = (part.byteLength === pieceSize && returned.pop()) || new Uint8Array(part.byteLength);
      piece.set(part);
      const sending = request("countPiece", [handle, offset, piece], [piece.buffer]).then(keep);
      // Its failure is met when it is waited for, or by the count's end.
      sending.catch(() => {});
      onTheWay.push(sending);
    }
    await unlessAborted(Promise.all(onTheWay), signal);
  } catch (error) {
    if (!signal?.aborted) request("countDrop", [handle]).catch(() => {});
    throw error;
  }
  return unlessAborted(request("countFinish", [handle]), signal);
}

// The bytes of one PDF holding every page of the sources, in order:
// `sources` gives their bytes, in a list or as they are read (an async
// iterable). Each goes to the worker in a message of its own, so the page
// posts no more than a file at a time, and the next is read while the worker
// takes in the one before. The sources may be handed over to the worker;
// `sent(bytes)` is told when the worker has one (or failed to take it), so
// the caller may let go of it.
export async function mergePdfBytes(sources, { sent = () => {} } = {}) {
  const handle = await runInBackground("mergeOpen", []);
  let adding = Promise.resolve();
  try {
    for await (const bytes of sources) {
      await adding;
      adding = runInBackground("mergeAdd", [handle, bytes], [bytes.buffer]);
      adding.finally(() => sent(bytes)).catch(() => {});
    }
    await adding;
    return await runInBackground("mergeSave", [handle]);
  } finally {
    await adding.catch(() => {});
    await runInBackground("mergeClose", [handle]);
  }
}

// A PDF's bytes parsed once in the worker, for taking pages out of it one
// document at a time: { pages, pagesOf(indices) → bytes, pageFile(index) →
// bytes, close() }. The bytes may be handed over to the worker, unless
// `kept`: then they stay the caller's, and the worker gets its own copy (of
// a large file in pieces, so the page's thread never copies it whole).
export async function openPageSource(bytes, { kept = false } = {}) {
  const { handle, pages } = await runInBackground("openSource", [bytes], kept ? [] : [bytes.buffer]);
  return {
    pages,
    pagesOf: (indices) => runInBackground("pagesOf", [handle, indices, false]),
    pageFile: (index) => runInBackground("pagesOf", [handle, [index], true]),
    close: () => runInBackground("closeSource", [handle]),
  };
}
