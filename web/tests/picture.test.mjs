// The page's picture helpers: the PPM reader, the fit to 640 x 400, and the
// PSNR, which must read exactly as rankpic-convert --compare prints it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { comparePictures, fitRectangle, formatFixed, kindOf, parsePpm, rgbaFromRgb } from '../picture.mjs';
import {
  comparePsnr,
  picturePath,
  pictureNames,
  ppmPixels,
  programRoundTrip,
  qualityRoundTrip,
  scratchDirectory,
} from './native.mjs';

const ascii = (text) => new TextEncoder().encode(text);
const ppm = (header, pixelBytes) => {
  const head = ascii(header);
  const bytes = new Uint8Array(head.length + pixelBytes);
  bytes.set(head);
  for (let i = 0; i < pixelBytes; ++i) bytes[head.length + i] = (i * 37) & 255;
  return bytes;
};

test('parsePpm', async (t) => {
  const good = [
    { name: 'the plainest header', header: 'P6\n2 1\n255\n', width: 2, height: 1 },
    { name: 'comments and mixed whitespace', header: 'P6 #made by hand\n3\t2 # size\r\n255 ', width: 3, height: 2 },
    { name: 'a comment ending the last number', header: 'P6\n1 1\n255#x\n', width: 1, height: 1 },
  ];
  for (const c of good) {
    await t.test(`reads ${c.name}`, () => {
      const pixelBytes = c.width * c.height * 3;
      const bytes = ppm(c.header, pixelBytes + 5); // bytes after the pixels are ignored
      const picture = parsePpm(bytes);
      assert.equal(picture.width, c.width);
      assert.equal(picture.height, c.height);
      assert.equal(picture.rgb.length, pixelBytes);
      assert.deepEqual([...picture.rgb], [...bytes.subarray(bytes.length - pixelBytes - 5, bytes.length - 5)]);
    });
  }

  const bad = [
    { name: 'a plain-text PPM', bytes: ppm('P3\n1 1\n255\n', 3), message: /not a binary PPM/ },
    { name: 'a PNG', bytes: Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a), message: /not a binary PPM/ },
    { name: 'a magic number run into the width', bytes: ppm('P6640 400\n255\n', 3), message: /damaged PPM header/ },
    { name: 'a missing maximum value', bytes: ppm('P6\n1 1\n', 3), message: /damaged PPM header/ },
    { name: '16-bit samples', bytes: ppm('P6\n1 1\n65535\n', 6), message: /maximum value 65535, expected 255/ },
    { name: 'no pixels', bytes: ppm('P6\n0 4\n255\n', 0), message: /empty picture: 0 x 4/ },
    { name: 'a huge size', bytes: ppm('P6\n100000 100000\n255\n', 3), message: /too large/ },
    { name: 'a short file', bytes: ppm('P6\n2 2\n255\n', 11), message: /truncated: 11 of 12 pixel bytes/ },
  ];
  for (const c of bad) {
    await t.test(`refuses ${c.name}`, () => {
      assert.throws(() => parsePpm(c.bytes), c.message);
    });
  }
});

test('kindOf goes by the .rkp name for streams and by the first bytes for PPM', () => {
  const cases = [
    ['photo.rkp', ascii('P6\n'), 'stream'], // a stream may start with any bytes
    ['PHOTO.RKP', Uint8Array.of(0x89, 0x50), 'stream'],
    ['photo.ppm', ascii('P6\n'), 'ppm'],
    ['photo', ascii('P3\n'), 'ppm'],
    ['photo.png', Uint8Array.of(0x89, 0x50, 0x4e, 0x47), 'image'],
    ['photo.rkp.png', Uint8Array.of(0xff, 0xd8), 'image'],
  ];
  for (const [name, bytes, kind] of cases) assert.equal(kindOf(name, bytes), kind, name);
});

test('fitRectangle crops to fill or letterboxes, centred', () => {
  const cases = [
    // a square: cover scales to the width and crops rows, contain to the height with side bars
    [100, 100, 'cover', { x: 0, y: -120, width: 640, height: 640 }],
    [100, 100, 'contain', { x: 120, y: 0, width: 400, height: 400 }],
    // twice as wide as high
    [64, 32, 'cover', { x: -80, y: 0, width: 800, height: 400 }],
    [64, 32, 'contain', { x: 0, y: 40, width: 640, height: 320 }],
    // the right shape at another size only scales
    [1280, 800, 'cover', { x: 0, y: 0, width: 640, height: 400 }],
    [320, 200, 'contain', { x: 0, y: 0, width: 640, height: 400 }],
  ];
  for (const [width, height, mode, expected] of cases) {
    assert.deepEqual(fitRectangle(width, height, mode), expected, `${width} x ${height} ${mode}`);
  }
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
