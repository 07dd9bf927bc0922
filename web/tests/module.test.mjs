// The WebAssembly module in Node against the native programs: the same bytes
// from both encoders, the same pixels back, the same words for a damaged stream.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { rgbaFromRgb } from '../picture.mjs';
import {
  damagedStreams,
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
const { load, RankpicError } = await import(pathToFileURL(path.join(site, 'rankpic.mjs')).href);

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
    for (const quality of [false, true]) {
      await t.test(`${name}, ${quality ? 'quality' : 'standard'} encoder`, () => {
        const picture = picturePath(name);
        const native = quality ? qualityRoundTrip(picture, scratch.dir) : programRoundTrip(picture, scratch.dir);
        const rgba = rgbaFromRgb(ppmPixels(picture));
        // Alpha is dropped: a picture that is not opaque gives the same stream.
        for (let i = 3; i < rgba.length; i += 4) rgba[i] = i % 7;

        const stream = codec.encode(rgba, { quality });
        assert.ok(stream instanceof Uint8Array);
        assert.equal(stream.length, native.stream.length);
        assert.equal(sha256(stream), sha256(native.stream));

        const decoded = codec.decode(stream);
        assert.equal(decoded.width, 640);
        assert.equal(decoded.height, 400);
        assert.ok(decoded.data instanceof Uint8ClampedArray);
        assert.equal(sha256(rgbOf(decoded.data)), sha256(native.decoded));
      });
    }
  }
});

test('the input picture is left as it was', () => {
  const rgba = rgbaFromRgb(ppmPixels(picturePath('coffee')));
  const untouched = sha256(rgba);
  codec.encode(rgba, { quality: true });
  assert.equal(sha256(rgba), untouched);
});

test('a stream with bytes after its end decodes as without them, from any view of an ArrayBuffer', () => {
  const { stream } = programRoundTrip(picturePath('chelsea'), scratch.dir);
  const padded = new Uint8Array(stream.length + 100).fill(0xff);
  padded.set(stream);
  const plain = sha256(codec.decode(stream).data);
  assert.equal(sha256(codec.decode(padded).data), plain);
  assert.equal(sha256(codec.decode(padded.buffer).data), plain);
  const offset = new Uint8Array(stream.length + 8);
  offset.set(stream, 8);
  assert.equal(sha256(codec.decode(new DataView(offset.buffer, 8)).data), plain);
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
      // The failed call gave its memory back and the module goes on decoding.
      assert.equal(sha256(rgbOf(codec.decode(reference.stream).data)), sha256(reference.decoded));
    });
  }
});

test('wrong arguments', async (t) => {
  const cases = [
    { name: 'an RGB picture', value: () => new Uint8Array(640 * 400 * 3), error: RankpicError, message: /768000 bytes, expected 640 x 400 RGBA = 1024000/ },
    { name: 'a picture of one row too many', value: () => new Uint8ClampedArray(640 * 401 * 4), error: RankpicError, message: /1026560 bytes/ },
    { name: 'an array of numbers', value: () => new Array(640 * 400 * 4).fill(0), error: TypeError, message: /Uint8Array/ },
    { name: 'nothing', value: () => undefined, error: TypeError, message: /Uint8Array/ },
  ];
  for (const c of cases) {
    await t.test(`encode refuses ${c.name}`, () => {
      assert.throws(() => codec.encode(c.value()), (error) => error instanceof c.error && c.message.test(error.message));
    });
  }
  await t.test('decode refuses a string', () => {
    assert.throws(() => codec.decode('stream'), TypeError);
  });
});

test('two instances keep separate memory and agree', async () => {
  const other = await load();
  const rgba = rgbaFromRgb(ppmPixels(picturePath('chelsea')));
  assert.equal(sha256(other.encode(rgba)), sha256(codec.encode(rgba)));
  assert.equal(other.version, codec.version);
  assert.match(codec.version, /^\d+\.\d+\.\d+$/);
});
