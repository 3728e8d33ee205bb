// A large scan for the window benchmarks: a PDF of camera-sized JPEG pages
// (4000 × 3000, 12 megapixels, about 3.3 MB each, so 180 pages come to about
// 600 MB), written straight around the JPEG data. The photos take a minute to
// make, so they and the documents are kept in the build folder and made once.
//
//   const file = await scanDocument(buildDir, 180);   // its path
//   await smallDocument(dir)                          // a 3-page text PDF beside it

import { closeSync, existsSync, mkdirSync, openSync, readFileSync, renameSync, writeFileSync, writeSync } from "node:fs";
import path from "node:path";

import { pdfText } from "../../tests/fixtures/pdf.js";
import { photoPixels as scanPixels, plasmaPhotos, withComment } from "./photos.mjs";

export { scanPixels };

// The page at 300 dpi, in points.
const pageBox = { width: (scanPixels.width * 72) / 300, height: (scanPixels.height * 72) / 300 };
// Plasma photos at JPEG quality 95 come to about 3.42 MB, at 94 to about 3.11
// MB: six of the one and two of the other average 3.35 MB, and 180 pages
// come to 603 MB.
const photoQualities = [95, 95, 94, 95, 95, 94, 95, 95];

function dataDir(buildDir) {
  const dir = path.join(buildDir, "bench-data", "scan");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Writes the PDF object by object, each page's photo read from memory, so
// that the whole file is never held.
function writeScan(file, pages, shots) {
  const fd = openSync(file, "w");
  let at = 0;
  const offsets = [];
  const put = (data) => {
    const bytes = typeof data === "string" ? Buffer.from(data, "latin1") : data;
    writeSync(fd, bytes);
    at += bytes.length;
  };
  const object = (id, ...parts) => {
    offsets[id] = at;
    put(`${id} 0 obj\n`);
    for (const part of parts) put(part);
    put("\nendobj\n");
  };
  try {
    put("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const pageId = (i) => 3 + 3 * i;
    const kids = Array.from({ length: pages }, (_, i) => `${pageId(i)} 0 R`).join(" ");
    object(2, `<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`);
    const { width: W, height: H } = pageBox;
    const content = `q ${W} 0 0 ${H} 0 0 cm /Scan Do Q`;
    for (let i = 0; i < pages; i += 1) {
      const id = pageId(i);
      object(
        id,
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /XObject << /Scan ${id + 2} 0 R >> >> /Contents ${id + 1} 0 R >>`,
      );
      object(id + 1, `<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
      // Each page's image has bytes of its own and decodes the same.
      const jpeg = withComment(shots[i % shots.length], `scan page ${i + 1}`);
      object(
        id + 2,
        `<< /Type /XObject /Subtype /Image /Width ${scanPixels.width} /Height ${scanPixels.height} /ColorSpace /DeviceRGB ` +
          `/BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>\nstream\n`,
        jpeg,
        "\nendstream",
      );
    }
    const count = 3 + 3 * pages;
    const xref = at;
    put(`xref\n0 ${count}\n0000000000 65535 f \n`);
    for (let id = 1; id < count; id += 1) put(`${String(offsets[id]).padStart(10, "0")} 00000 n \n`);
    put(`trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  } finally {
    closeSync(fd);
  }
}

// The scan of `pages` pages in the build folder, made when it is not there yet.
export async function scanDocument(buildDir, pages = 180) {
  const dir = dataDir(buildDir);
  const file = path.join(dir, `scan-${pages}.pdf`);
  if (!existsSync(file)) {
    const files = await plasmaPhotos(dir, photoQualities, (i) => `photo-${i + 1}-q${photoQualities[i]}.jpg`);
    const shots = files.map((photo) => readFileSync(photo));
    writeScan(`${file}.part`, pages, shots);
    renameSync(`${file}.part`, file);
  }
  return file;
}

// A small ordinary document to merge with the scan: three pages of text.
export function smallDocument(dir) {
  const file = path.join(dir, "letter-3.pdf");
  if (!existsSync(file)) writeFileSync(file, pdfText({ pages: 3, label: "Letter page" }), "latin1");
  return file;
}
