// PDF.js documents that read only the byte ranges they need from the one copy
// of a file the tool keeps. A whole copy per document was a whole copy per
// page renderer, so a large file left room for one renderer only, and every
// copy was made on the page's thread. Each document asks for ranges instead
// (PDF.js's range loading: `PDFDataRangeTransport`), answered with a copy of
// just that range; the bytes themselves are the ones read when the file was
// opened, so the file on disk is never read again.
import * as pdfjs from "pdfjs-dist";

// PDF.js reads in chunks of this size; a request for a range covers whole
// chunks. PDF.js's own default: a larger chunk makes each small object read
// (a page's dictionary) copy more than it needs, and no other size has been
// measured to draw faster.
export const rangeChunkSize = 1 << 16;

// The getDocument options of a document read through `transport`: ranges only
// when PDF.js asks for them, none read ahead of need.
export function rangeLoadingOptions(transport) {
  return { range: transport, rangeChunkSize, disableAutoFetch: true, disableStream: true };
}

// A copy of bytes [begin, end) of `bytes`, cut at its end, in a buffer of its
// own: structured cloning a subarray would clone its whole buffer, and the
// copy may be handed over. Throws for a range outside the bytes, or when the
// bytes are gone (handed over elsewhere since).
export function rangeCopy(bytes, begin, end) {
  if (!Number.isInteger(begin) || !Number.isInteger(end) || begin < 0 || end < begin) {
    throw new Error(`no such range of the file: ${begin}–${end}`);
  }
  if (end > begin && begin >= bytes.byteLength) {
    throw new Error(bytes.byteLength === 0 ? "the file's bytes are no longer there" : `no such range of the file: ${begin}–${end}`);
  }
  return bytes.slice(begin, Math.min(end, bytes.byteLength));
}

// A range transport for PDF.js over `length` bytes: `read(begin, end)`
// answers (a promise of) the bytes of that range. The first bytes, when given,
// spare a first request. A failed read is told to `onFailure(error)`: PDF.js
// itself would wait for that range for ever.
export function bytesTransport(length, read, { initialData = null, onFailure = () => {} } = {}) {
  class Transport extends pdfjs.PDFDataRangeTransport {
    requestDataRange(begin, end) {
      // Answered on a later turn: PDF.js files its request after asking.
      Promise.resolve()
        .then(() => read(begin, end))
        .then(
          (chunk) => {
            if (!this.aborted) this.onDataRange(begin, chunk);
          },
          (error) => {
            if (!this.aborted) onFailure(error);
          },
        );
    }

    abort() {
      this.aborted = true;
    }
  }
  return new Transport(length, initialData?.byteLength ? initialData : null);
}

// The first chunk of `bytes`, which a document asks for before anything else.
export const firstChunk = (bytes) => rangeCopy(bytes, 0, Math.min(rangeChunkSize, bytes.byteLength));

// A file up to this size goes to each page renderer whole with its open, so
// its document asks the page for nothing. Every range a document reads is a
// round trip to the page's thread, which is busy laying out the view while a
// file opens, and drawing the first page of a text document reads dozens of
// them one after another (the cross-reference table, the page's dictionary,
// its content, each font); four copies of a few megabytes cost the page's
// thread a millisecond or two and the renderers what they would mostly have
// read anyway. A larger file is read in ranges, so that a scan of hundreds
// of megabytes is never copied whole per renderer.
export const wholeToRendererUpTo = 8 << 20;

// The bytes a renderer's document is opened with: the whole file when it is
// small enough, else its first chunk.
export const openingBytes = (bytes) =>
  bytes.byteLength <= wholeToRendererUpTo ? rangeCopy(bytes, 0, bytes.byteLength) : firstChunk(bytes);

// A transport over bytes of this thread.
export function localBytesTransport(bytes, options = {}) {
  const read = (begin, end) => rangeCopy(bytes, begin, end);
  return bytesTransport(bytes.byteLength, read, { initialData: firstChunk(bytes), ...options });
}
