// The benchmarks' pictures: the shipped photographs, each a binary PPM of
// 640 x 400 with the standard header, as RGBA.
import { readFileSync } from 'node:fs';

import { rgbaFromRgb } from '../picture.mjs';

const HEADER = 'P6\n640 400\n255\n';

export function rgbaOfPpm(file) {
  const bytes = readFileSync(file);
  if (bytes.subarray(0, HEADER.length).toString('latin1') !== HEADER || bytes.length < HEADER.length + 768000) {
    throw new Error(`${file}: not a 640 x 400 PPM with the standard header`);
  }
  return rgbaFromRgb(bytes.subarray(HEADER.length, HEADER.length + 768000));
}
