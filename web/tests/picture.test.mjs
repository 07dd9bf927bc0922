// The page's picture helpers: telling formats and animated WebP as
// rankpic-convert does, and the PSNR, which must read exactly as
// rankpic-convert --compare prints it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { comparePictures, compressionRatio, formatFixed, formatOf, rgbaFromRgb, webpRefusal } from '../picture.mjs';
import {
  comparePsnr,
  convert,
  picturePath,
  pictureNames,
  ppmPixels,
  programRoundTrip,
  qualityRoundTrip,
  scratchDirectory,
} from './native.mjs';

const ascii = (text) => new TextEncoder().encode(text);
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('formatOf tells a file as rankpic-convert does: content first, then the name, else a stream', () => {
  const png = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);
  const webp = ascii('RIFF\x10\0\0\0WEBPVP8L');
  const cases = [
    ['photo.png', png, 'png', false],
    ['photo.rkp', png, 'png', false], // the content wins over the name
    ['photo.jpg', ascii('P6\n'), 'ppm', false],
    ['photo', ascii('P5 '), 'pgm', false],
    ['a', Uint8Array.of(0xff, 0xd8, 0xff, 0xe0), 'jpeg', false],
    ['photo.bin', webp, 'webp', false],
    ['photo.RKP', Uint8Array.of(0x00, 0x05), 'stream', false],
    ['plain.ppm', ascii('P3\n'), 'ppm', false], // named so: the PPM reader refuses it
    ['photo.JPEG', ascii('junk'), 'jpeg', false],
    ['a', Uint8Array.of(0x28, 0x00), 'stream', true], // the rankpic program's own file names
    ['anim.gif', ascii('GIF89a'), 'stream', true], // the converter reads no GIF
    ['RIFF.webp.txt', ascii('RIFF\0\0\0\0AVI '), 'stream', true],
  ];
  for (const [name, bytes, format, guessed] of cases) {
    assert.deepEqual(formatOf(name, bytes), { format, guessed }, name);
  }
});

test('webpRefusal refuses what rankpic-convert refuses as animated, and nothing else', async (t) => {
  const scratch = scratchDirectory();
  t.after(() => scratch.remove());
  const corpus = path.join(source, 'fuzz/corpus/webp');
  const files = readdirSync(corpus).map((name) => path.join(corpus, name));
  // A still picture, lossless, for the case that must pass.
  const still = path.join(scratch.dir, 'still.webp');
  const chunk = (tag, payload) => {
    const size = Buffer.alloc(4);
    size.writeUInt32LE(payload.length);
    return Buffer.concat([Buffer.from(tag), size, payload, Buffer.alloc(payload.length & 1)]);
  };
  const riff = (...chunks) => {
    const body = Buffer.concat([Buffer.from('WEBP'), ...chunks]);
    const size = Buffer.alloc(4);
    size.writeUInt32LE(body.length);
    return Buffer.concat([Buffer.from('RIFF'), size, body]);
  };
  const vp8x = (flags) => chunk('VP8X', Buffer.from([flags, 0, 0, 0, 0, 0, 0, 0, 0, 0]));
  writeFileSync(still, riff(vp8x(0x10), chunk('VP8L', Buffer.from([0x2f, 0, 0, 0, 0]))));
  const flagged = path.join(scratch.dir, 'flagged.webp');
  writeFileSync(flagged, riff(vp8x(0x02), chunk('VP8L', Buffer.from([0x2f, 0, 0, 0, 0]))));
  let refused = 0;
  for (const file of [...files, still, flagged]) {
    await t.test(path.basename(file), () => {
      // With a fit, so that a size other than 640 x 400 is no reason to refuse.
      const run = spawnSync(convert, ['--fit', 'cover', file, path.join(scratch.dir, 'out.ppm')], { encoding: 'utf8' });
      const converterRefuses = run.stderr.includes('animated WebP is not supported');
      const refusal = webpRefusal(new Uint8Array(readFileSync(file)));
      assert.equal(refusal !== null, converterRefuses, run.stderr);
      if (refusal) {
        assert.equal(refusal, 'animated WebP is not supported');
        ++refused;
      }
    });
  }
  assert.ok(refused >= 3, 'the corpus\'s animations and the flagged file are refused');
});

test('compressionRatio', () => {
  assert.equal(compressionRatio(768015, 200000), '3.84 : 1');
  assert.equal(compressionRatio(100000, 200000), '0.50 : 1');
});

test('formatFixed rounds as printf does, exact ties to even', () => {
  const cases = [
    [28.125, '28.12'], // exactly halfway: printf keeps the even digit, toFixed would give 28.13
    [28.375, '28.38'],
    [0.625, '0.62'],
    [28.3749, '28.37'],
    [28.3751, '28.38'],
    [1.005, '1.00'], // the double is just below 1.005
    [36.444999999999, '36.44'],
    [40, '40.00'],
  ];
  for (const [x, text] of cases) assert.equal(formatFixed(x, 2), text, String(x));
});

test('comparePictures prints what rankpic-convert --compare prints', async (t) => {
  const scratch = scratchDirectory();
  t.after(() => scratch.remove());

  for (const name of pictureNames) {
    await t.test(name, () => {
      const picture = picturePath(name);
      const original = rgbaFromRgb(ppmPixels(picture));
      const standard = programRoundTrip(picture, scratch.dir);
      const quality = qualityRoundTrip(picture, scratch.dir);
      const standardText = comparePictures(original, rgbaFromRgb(standard.decoded)).text;
      const qualityText = comparePictures(original, rgbaFromRgb(quality.decoded)).text;
      assert.equal(standardText, comparePsnr(picture, path.join(scratch.dir, 'a')));
      assert.equal(qualityText, comparePsnr(picture, path.join(scratch.dir, 'quality.rkp')));
      assert.notEqual(standardText, qualityText);
    });
  }

  await t.test('identical pictures and the largest error', () => {
    const original = rgbaFromRgb(ppmPixels(picturePath('coffee')));
    assert.deepEqual(comparePictures(original, original), { psnr: Infinity, largest: 0, text: 'inf dB (identical)' });
    const changed = original.slice();
    changed[4 * 1000 + 2] = original[4 * 1000 + 2] > 127 ? original[4 * 1000 + 2] - 90 : original[4 * 1000 + 2] + 90;
    changed[7] = 0; // alpha does not count
    const { largest, text } = comparePictures(original, changed);
    assert.equal(largest, 90);
    // one sample off by 90 among 768000: 10 log10(255^2 * 768000 / 8100)
    assert.equal(text, `${(10 * Math.log10((255 * 255 * 768000) / 8100)).toFixed(2)} dB`);
  });
});
