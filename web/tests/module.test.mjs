// The WebAssembly module in Node against the native programs: the same bytes
// from both encoders, the same pixels back, the same words for a damaged stream.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';

import { rgbaFromRgb } from '../picture.mjs';
import { readFileSync, writeFileSync } from 'node:fs';

import {
  convertedPixels,
  damagedStreams,
  largestDifference,
  pictureFiles,
  picturePath,
  pictureNames,
  ppmPixels,
  programDecodeError,
  programRoundTrip,
  qualityRoundTrip,
  scratchDirectory,
  sha256,
  site,
} from './native.mjs';

// The module as the page serves it, from the build's site directory.
const { ENCODERS, load, PictureError, RankpicError, RGBA_BYTES } = await import(pathToFileURL(path.join(site, 'rankpic.mjs')).href);

// Interleaved RGB of an RGBA picture, checking that every alpha is 255.
function rgbOf(rgba) {
  const rgb = new Uint8Array((rgba.length / 4) * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    assert.equal(rgba[i + 3], 255, `alpha of pixel ${i / 4}`);
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  return rgb;
}

let codec;
let scratch;
before(async () => {
  codec = await load();
  scratch = scratchDirectory();
});
after(() => scratch.remove());

test('the same streams and pictures as the native programs', async (t) => {
  for (const name of pictureNames) {
    for (const encoder of ['standard', 'quality']) {
      await t.test(`${name}, ${encoder} encoder`, () => {
        const picture = picturePath(name);
        const native =
          encoder === 'quality' ? qualityRoundTrip(picture, scratch.dir) : programRoundTrip(picture, scratch.dir);
        const rgba = rgbaFromRgb(ppmPixels(picture));
        // Alpha is dropped: a picture that is not opaque gives the same stream.
        for (let i = 3; i < rgba.length; i += 4) rgba[i] = i % 7;

        const stream = codec.encode(rgba, { encoder });
        assert.ok(stream instanceof Uint8Array);
        assert.equal(stream.length, native.stream.length);
        assert.equal(sha256(stream), sha256(native.stream));

        const decoded = codec.decode(stream);
        assert.equal(decoded.width, 640);
        assert.equal(decoded.height, 400);
        assert.ok(decoded.data instanceof Uint8ClampedArray);
        assert.equal(sha256(rgbOf(decoded.data)), sha256(native.decoded));

        // Into the caller's array, every byte of it: alpha 255 over what it held.
        for (const out of [new Uint8ClampedArray(RGBA_BYTES).fill(7), new Uint8Array(RGBA_BYTES).fill(7)]) {
          const into = codec.decode(stream, { out });
          assert.equal(into.data, out);
          assert.equal(sha256(out), sha256(decoded.data));
        }
      });
    }
  }
});

test('the quality encoder is the default', () => {
  const native = qualityRoundTrip(picturePath('coffee'), scratch.dir);
  const rgba = rgbaFromRgb(ppmPixels(picturePath('coffee')));
  assert.equal(sha256(codec.encode(rgba)), sha256(native.stream));
  assert.equal(sha256(codec.encode(rgba, {})), sha256(native.stream));
  assert.equal(sha256(codec.encode(rgba, { encoder: undefined })), sha256(native.stream));
  assert.deepEqual(ENCODERS, ['quality', 'standard']);
});

test('the input picture is left as it was', () => {
  const rgba = rgbaFromRgb(ppmPixels(picturePath('coffee')));
  const untouched = sha256(rgba);
  codec.encode(rgba);
  assert.equal(sha256(rgba), untouched);
});

// The same bytes as each of the types the module takes, placed at an offset
// in a larger buffer where a view can be, with filler after them.
function bytesAs(type, bytes) {
  const shared = type.startsWith('Shared');
  const memory = shared ? new SharedArrayBuffer(bytes.length + 108) : new ArrayBuffer(bytes.length + 108);
  new Uint8Array(memory).fill(0xff).set(bytes, 8);
  const whole = shared ? new SharedArrayBuffer(bytes.length) : new ArrayBuffer(bytes.length);
  new Uint8Array(whole).set(bytes);
  switch (type) {
    case 'Uint8Array':
    case 'SharedArrayBuffer Uint8Array':
      return new Uint8Array(memory, 8, bytes.length);
    case 'Uint8ClampedArray':
    case 'SharedArrayBuffer Uint8ClampedArray':
      return new Uint8ClampedArray(memory, 8, bytes.length);
    case 'Buffer':
      return Buffer.from(memory, 8, bytes.length);
    default: // 'ArrayBuffer', 'SharedArrayBuffer': the whole buffer is the bytes
      return whole;
  }
}

const acceptedTypes = [
  'Uint8Array',
  'Uint8ClampedArray',
  'Buffer',
  'ArrayBuffer',
  'SharedArrayBuffer',
  'SharedArrayBuffer Uint8Array',
  'SharedArrayBuffer Uint8ClampedArray',
];

test('every type taken, over plain or shared memory, codes alike', async (t) => {
  const { stream, decoded } = programRoundTrip(picturePath('chelsea'), scratch.dir);
  const rgba = new Uint8Array(rgbaFromRgb(decoded));
  const expected = sha256(codec.encode(rgba, { encoder: 'standard' }));
  for (const type of acceptedTypes) {
    await t.test(type, () => {
      assert.equal(sha256(codec.encode(bytesAs(type, rgba), { encoder: 'standard' })), expected);
      assert.equal(sha256(rgbOf(codec.decode(bytesAs(type, stream)).data)), sha256(decoded));
    });
  }
});

test('arrays and buffers from another realm are taken too', () => {
  const { stream, decoded } = programRoundTrip(picturePath('coffee'), scratch.dir);
  const rgba = rgbaFromRgb(decoded);
  const elsewhere = vm.createContext({ rgba, stream });
  const expected = sha256(codec.encode(rgba, { encoder: 'standard' }));
  for (const make of ['new Uint8ClampedArray(rgba)', 'new Uint8Array(rgba).buffer']) {
    const foreign = vm.runInContext(make, elsewhere);
    assert.equal(foreign instanceof Uint8ClampedArray || foreign instanceof ArrayBuffer, false, make);
    assert.equal(sha256(codec.encode(foreign, { encoder: 'standard' })), expected, make);
  }
  const foreignStream = vm.runInContext('new Uint8Array(stream)', elsewhere);
  assert.equal(sha256(rgbOf(codec.decode(foreignStream).data)), sha256(decoded));
  // ... and refused alike when they are not bytes.
  assert.throws(() => codec.decode(vm.runInContext('new Float32Array(8)', elsewhere)), /not Float32Array$/);
});

test('a stream with bytes after its end decodes as without them', () => {
  const { stream } = programRoundTrip(picturePath('chelsea'), scratch.dir);
  const padded = new Uint8Array(stream.length + 100).fill(0xff);
  padded.set(stream);
  assert.equal(sha256(codec.decode(padded).data), sha256(codec.decode(stream).data));
});

test('damaged streams throw the library error the native program reports', async (t) => {
  const reference = programRoundTrip(picturePath('astronaut'), scratch.dir);
  for (const damaged of damagedStreams) {
    await t.test(damaged.name, () => {
      const bytes = damaged.make(new Uint8Array(reference.stream));
      const expected = programDecodeError(bytes, scratch.dir);
      assert.notEqual(expected, null, 'the native program decodes it');
      assert.throws(
        () => codec.decode(bytes),
        (error) => {
          assert.ok(error instanceof RankpicError);
          assert.ok(error instanceof Error);
          assert.equal(error.message, expected);
          assert.equal(error.code, damaged.code);
          return true;
        },
      );
      // Decoding into an array leaves it as it was.
      const out = new Uint8ClampedArray(RGBA_BYTES).fill(7);
      assert.throws(() => codec.decode(bytes, { out }), RankpicError);
      assert.ok(out.every((byte) => byte === 7));
      // The failed call gave its memory back and the module goes on decoding.
      assert.equal(sha256(rgbOf(codec.decode(reference.stream).data)), sha256(reference.decoded));
    });
  }
});

test('wrong arguments', async (t) => {
  const types = /must be a Uint8Array, Uint8ClampedArray, ArrayBuffer or SharedArrayBuffer, not/;
  // Other views of 1,024,000 bytes: right in length, but numbers, not bytes.
  const otherViews = [
    ['Float32Array', () => new Float32Array(256000)],
    ['Int8Array', () => new Int8Array(1024000)],
    ['Uint16Array', () => new Uint16Array(512000)],
    ['BigUint64Array', () => new BigUint64Array(128000)],
    ['DataView', () => new DataView(new ArrayBuffer(1024000))],
  ];
  const pictures = [
    ['an RGB picture', () => new Uint8Array(640 * 400 * 3), RankpicError, /768000 bytes, expected 640 x 400 RGBA = 1024000/],
    ['a picture of one row too many', () => new Uint8ClampedArray(640 * 401 * 4), RankpicError, /1026560 bytes/],
    ['an array of numbers', () => new Array(640 * 400 * 4).fill(0), TypeError, /not Array$/],
    ['nothing', () => undefined, TypeError, /not undefined$/],
    ...otherViews.map(([name, value]) => [`a ${name}`, value, TypeError, new RegExp(`${types.source} ${name}$`)]),
  ];
  for (const [name, value, type, message] of pictures) {
    await t.test(`encode refuses ${name}`, () => {
      assert.throws(() => codec.encode(value()), (error) => error instanceof type && message.test(error.message));
    });
  }
  const streams = [
    ['a string', () => 'stream', /not 'stream'$/],
    ['an array of numbers', () => [0, 0, 0], /not Array$/],
    ...otherViews.map(([name, value]) => [`a ${name}`, value, new RegExp(`${name}$`)]),
  ];
  for (const [name, value, message] of streams) {
    await t.test(`decode refuses ${name}`, () => {
      assert.throws(
        () => codec.decode(value()),
        (error) => error instanceof TypeError && types.test(error.message) && message.test(error.message),
      );
    });
  }

  const rgba = rgbaFromRgb(ppmPixels(picturePath('coffee')));
  const options = [
    ['the old quality option', { quality: true }, TypeError, /^unknown option quality: the one option is encoder, 'quality' or 'standard'$/],
    ['an unknown encoder', { encoder: 'high' }, RangeError, /^encoder must be 'quality' or 'standard', not 'high'$/],
    ['an encoder by number', { encoder: 1 }, RangeError, /not 1$/],
    ['a boolean encoder', { encoder: true }, RangeError, /not true$/],
    ['an encoder named by an object', { encoder: { toString: () => 'quality' } }, RangeError, /'quality' or 'standard'/],
    ['options as a string', 'standard', TypeError, /^options must be an object such as \{ encoder: 'standard' \}, not 'standard'$/],
    ['null options', null, TypeError, /not null$/],
  ];
  for (const [name, value, type, message] of options) {
    await t.test(`encode refuses ${name}`, () => {
      assert.throws(() => codec.encode(rgba, value), (error) => error instanceof type && message.test(error.message));
    });
  }
});

test('decode refuses an array it cannot decode into', () => {
  const stream = codec.encode(rgbaFromRgb(ppmPixels(picturePath('coffee'))), { encoder: 'standard' });
  const cases = [
    [{ out: new Uint8Array(RGBA_BYTES - 1) }, RangeError, /^out holds 1023999 bytes, a 640 x 400 RGBA picture takes 1024000$/],
    [{ out: new Uint16Array(RGBA_BYTES / 2) }, TypeError, /^out must be a Uint8Array or Uint8ClampedArray, not Uint16Array$/],
    [{ out: new ArrayBuffer(RGBA_BYTES) }, TypeError, /^out must be a Uint8Array or Uint8ClampedArray, not ArrayBuffer$/],
    [{ into: new Uint8Array(RGBA_BYTES) }, TypeError, /^unknown option into: the one option is out, the array to decode into$/],
    ['out', TypeError, /^options must be an object such as \{ out: imageData\.data \}, not 'out'$/],
  ];
  for (const [options, type, message] of cases) {
    assert.throws(() => codec.decode(stream, options), (error) => error instanceof type && message.test(error.message));
  }
});

test('two instances keep separate memory and agree', async () => {
  const other = await load();
  const rgba = rgbaFromRgb(ppmPixels(picturePath('chelsea')));
  assert.equal(sha256(other.encode(rgba)), sha256(codec.encode(rgba)));
  assert.equal(other.version, codec.version);
  assert.match(codec.version, /^\d+\.\d+\.\d+$/);
});

// The converter's own PPM and PGM reader and fit, in the module: its pictures exactly.
test('readNetpbm and fitPicture give rankpic-convert\'s pictures', async (t) => {
  const exact = pictureFiles(path.join(scratch.dir, 'exact'), 640, 400);
  const other = pictureFiles(path.join(scratch.dir, 'other'), 301, 187);
  if (!exact || !other) {
    t.skip('no Python with Pillow and numpy to make the pictures (python/tests/fixture_files.py)');
    return;
  }
  const netpbm = (files) => Object.entries(files).filter(([name]) => /\.p[gp]m$/.test(name));
  const fits = [
    [null, [], exact],
    ['cover', ['--fit', 'cover'], other],
    ['contain', ['--fit', 'contain'], other],
    ['stretch', ['--fit', 'stretch'], other],
  ];
  for (const [fit, options, files] of fits) {
    for (const [name, file] of netpbm(files)) {
      await t.test(`${name}, fit ${fit}`, () => {
        const expected = convertedPixels(file, options, scratch.dir);
        const { data, original } = codec.readNetpbm(readFileSync(file), { fit });
        assert.deepEqual(original, files === exact ? { width: 640, height: 400 } : { width: 301, height: 187 });
        assert.equal(largestDifference(data, expected), 0);
        assert.equal(sha256(rgbOf(data)), sha256(expected));
      });
    }
  }
  await t.test('fitPicture on decoded pixels, alpha ignored', () => {
    const file = other['ppm_rgb.ppm'];
    const bytes = readFileSync(file);
    const rgb = bytes.subarray(bytes.length - 301 * 187 * 3);
    const rgba = rgbaFromRgb(rgb);
    for (let i = 3; i < rgba.length; i += 4) rgba[i] = i % 251;
    for (const fit of ['cover', 'contain', 'stretch']) {
      const { data, original } = codec.fitPicture(rgba, 301, 187, { fit });
      assert.deepEqual(original, { width: 301, height: 187 });
      assert.equal(largestDifference(data, convertedPixels(file, ['--fit', fit], scratch.dir)), 0, fit);
    }
  });
});

test('readNetpbm refuses what rankpic-convert refuses, in its words', async (t) => {
  const picture = readFileSync(picturePath('coffee'));
  const small = Buffer.concat([Buffer.from('P6\n3 2\n255\n'), Buffer.alloc(18, 7)]);
  const cases = [
    ['another size without a fit', small, {}],
    ['cut short', picture.subarray(0, 5000), {}],
    ['cut short, fitted', small.subarray(0, 20), { fit: 'cover' }],
    ['a plain PPM', Buffer.from('P3\n1 1\n255\n0 0 0\n'), { fit: 'cover' }],
    ['a maximum value of 0', Buffer.from('P5\n1 1\n0\n\0'), { fit: 'cover' }],
    ['no header', Buffer.from('P6\n'), {}],
  ];
  for (const [name, bytes, options] of cases) {
    await t.test(name, () => {
      const file = path.join(scratch.dir, 'case.ppm');
      writeFileSync(file, bytes);
      const expected = convertedPixels(file, options.fit ? ['--fit', options.fit] : [], scratch.dir);
      assert.ok(expected.error, 'the converter refuses it');
      const message = expected.error.replace('; give --fit cover, contain or stretch', '');
      assert.throws(() => codec.readNetpbm(bytes, options), (error) => error instanceof PictureError && error.message === message);
    });
  }
  await t.test('wrong options', () => {
    assert.throws(() => codec.readNetpbm(small, { fit: 'fill' }), RangeError);
    assert.throws(() => codec.fitPicture(new Uint8Array(24), 3, 3, { fit: 'cover' }), RangeError);
    assert.throws(() => codec.fitPicture(new Uint8Array(36), 3, 3, { background: 0x1000000 }), RangeError);
  });
});
