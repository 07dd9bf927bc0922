// What the tests compare the WebAssembly build against: the native programs
// of the same build, run in a scratch directory. ctest passes their paths in
// the environment (see web/CMakeLists.txt).
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the web tests through ctest`);
  return value;
}

export const site = required('RANKPIC_SITE');
export const rankpic = required('RANKPIC_PROGRAM');
export const convert = required('RANKPIC_CONVERT_PROGRAM');
export const picturesDir = required('RANKPIC_PICTURES_DIR');
export const pictureNames = ['astronaut', 'chelsea', 'coffee', 'motorcycle_left'];
export const picturePath = (name) => path.join(picturesDir, `${name}.ppm`);

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A fresh directory, removed by the returned function.
export function scratchDirectory() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'rankpic-web-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// RGB pixels of a 640 x 400 PPM file as the programs write them: the last
// 768000 bytes, after the header.
export function ppmPixels(file) {
  const bytes = readFileSync(file);
  if (bytes[0] !== 0x50 || bytes[1] !== 0x36 || bytes.length < 768000) throw new Error(`${file}: not a 640 x 400 PPM`);
  return bytes.subarray(bytes.length - 768000);
}

// rankpic-convert's picture of a file, with its options (--fit ...): the
// 640 x 400 RGB pixels, or { error } with its message after the file name.
export function convertedPixels(file, options, dir) {
  const out = path.join(dir, 'converted.ppm');
  const run = spawnSync(convert, [...options, file, out], { encoding: 'utf8' });
  if (run.status !== 0) return { error: run.stderr.trim().replace(`rankpic-convert: ${file}: `, '') };
  return ppmPixels(out);
}

// The largest difference between an RGBA picture and an RGB one, over red, green and blue.
export function largestDifference(rgba, rgb) {
  let largest = 0;
  for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) {
    for (let c = 0; c < 3; ++c) largest = Math.max(largest, Math.abs(rgba[i + c] - rgb[j + c]));
  }
  return largest;
}

// Pictures in every format and layout the converter reads, made by the Python
// tests' fixture_files.py (Pillow and numpy), `width` x `height` as they stand
// upright: { name: path }, or null where the interpreter lacks Pillow.
export function pictureFiles(dir, width, height) {
  const script = path.join(path.dirname(new URL(import.meta.url).pathname), '../../python/tests/fixture_files.py');
  const run = spawnSync(process.env.RANKPIC_PYTHON || '/usr/bin/python3', [script, dir, String(width), String(height)], {
    encoding: 'utf8',
  });
  if (run.status !== 0) return null;
  return JSON.parse(run.stdout);
}

// The rankpic program on `picture` in `dir`: its "a", and the pixels of the
// "b" it expands that into.
export function programRoundTrip(picture, dir) {
  execFileSync(rankpic, [picture], { cwd: dir });
  execFileSync(rankpic, [], { cwd: dir });
  return { stream: readFileSync(path.join(dir, 'a')), decoded: ppmPixels(path.join(dir, 'b')) };
}

// rankpic-convert's quality encoder on `picture`: the stream and its decode.
export function qualityRoundTrip(picture, dir) {
  const stream = path.join(dir, 'quality.rkp');
  const decoded = path.join(dir, 'quality.ppm');
  execFileSync(convert, ['--encoder', 'quality', picture, stream]);
  execFileSync(convert, [stream, decoded]);
  return { stream: readFileSync(stream), decoded: ppmPixels(decoded) };
}

// The line `rankpic-convert --compare` prints after "PSNR: ", e.g. "28.39 dB".
export function comparePsnr(original, streamFile) {
  const output = execFileSync(convert, ['--from', 'rkp', '--compare', original, streamFile], { encoding: 'utf8' });
  const match = /^PSNR: (.*)$/m.exec(output);
  if (!match) throw new Error(`no PSNR in: ${output}`);
  return match[1];
}

// What rankpic-convert says about the stream `bytes`: the error message
// after the file name, or null if it decodes.
export function programDecodeError(bytes, dir) {
  const file = path.join(dir, 'damaged.rkp');
  writeFileSync(file, bytes);
  const run = spawnSync(convert, [file, path.join(dir, 'damaged.ppm')], { encoding: 'utf8' });
  if (run.status === 0) return null;
  const prefix = `rankpic-convert: ${file}: `;
  const line = run.stderr.trim();
  if (run.status !== 1 || !line.startsWith(prefix)) throw new Error(`unexpected failure: ${run.status} ${line}`);
  return line.slice(prefix.length);
}

// Damaged streams, each made to stop the decoder with one error; `code` is
// the RANKPIC_ERROR_* value it should give. Made from the standard stream of
// a picture (`stream`) where a real stream shows the fault best.
export const damagedStreams = [
  { name: 'empty', code: 5, make: () => new Uint8Array(0) },
  { name: 'the first sample only', code: 5, make: () => Uint8Array.of(0x80) },
  { name: 'a picture cut in half', code: 5, make: (stream) => stream.slice(0, stream.length >> 1) },
  { name: 'all ones: a rank past the list', code: 6, make: () => new Uint8Array(64).fill(0xff) },
  { name: 'an escape of a listed symbol', code: 7, make: () => Uint8Array.of(0x00, 0x00, 0x40, 0x00, 0x00) },
  { name: 'an upper neighbour in the first row', code: 8, make: () => Uint8Array.of(0x00, 0x20, 0x00, 0x00) },
  {
    name: 'a picture with one bit flipped in plane 0',
    code: 8,
    make: (stream) => {
      const copy = stream.slice();
      copy[3224] ^= 0x08;
      return copy;
    },
  },
];
