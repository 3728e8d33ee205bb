// Camera-sized photos for the benchmarks: 4000 × 3000 plasma fractals (12
// megapixels, soft colour clouds with grain, which JPEG compresses about as
// it does a photograph), slow to make, so each is made once and kept.
//
//   const files = await plasmaPhotos(dir, [92, 92], (i) => `base-${i}.jpg`);
//   const bytes = withComment(readFileSync(files[0]), "photo 1");

import { execFile } from "node:child_process";
import { existsSync, mkdirSync, renameSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export const photoPixels = { width: 4000, height: 3000 };

// Photo i in `dir`, named name(i), drawn from seed i + 1 at JPEG quality
// qualities[i]; those missing are made `atOnce` at a time. Answers the paths.
export async function plasmaPhotos(dir, qualities, name, atOnce = 3) {
  mkdirSync(dir, { recursive: true });
  const files = qualities.map((_, i) => path.join(dir, name(i)));
  const missing = files.map((file, i) => ({ file, i })).filter(({ file }) => !existsSync(file));
  const size = `${photoPixels.width}x${photoPixels.height}`;
  for (let start = 0; start < missing.length; start += atOnce) {
    await Promise.all(
      missing.slice(start, start + atOnce).map(async ({ file, i }) => {
        await run("convert", ["-seed", String(i + 1), "-size", size, "plasma:fractal", "-blur", "0x1", "-quality", String(qualities[i]), `jpg:${file}.part`]);
        renameSync(`${file}.part`, file);
      }),
    );
  }
  return files;
}

// The JPEG with a comment segment holding `text` after its start marker:
// bytes of its own that decode to the same picture.
export function withComment(jpeg, text) {
  const bytes = Buffer.from(text, "latin1");
  const comment = Buffer.concat([Buffer.from([0xff, 0xfe, 0, bytes.length + 2]), bytes]);
  return Buffer.concat([jpeg.subarray(0, 2), comment, jpeg.subarray(2)]);
}
