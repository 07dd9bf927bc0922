// rankpic in WebAssembly, for pages, workers and Node.
//
//   import { load } from './rankpic.mjs';
//   const codec = await load();
//   const stream = codec.encode(imageData.data);                       // Uint8Array, the quality encoder
//   const same = codec.encode(imageData.data, { encoder: 'standard' }); // the rankpic program's bytes
//   const { data, width, height } = codec.decode(stream);              // RGBA, alpha 255
//   codec.decode(stream, { out: imageData.data });                     // into an array of the page's
//
// Pictures are 640 x 400 RGBA, the layout of ImageData, which the library
// reads and writes as it lies: alpha is ignored on the way in and 255 on the
// way out. Streams are the bytes the rankpic program writes to "a". A damaged
// stream throws a RankpicError carrying the library's message and code.
//
// The module also carries rankpic-convert's own PPM and PGM reader and its
// fit to 640 x 400, so that a page brings pictures there as the converter does:
//   const { data, original } = codec.readNetpbm(fileBytes, { fit: 'cover' });   // a P6 or P5 file of any size
//   const fitted = codec.fitPicture(rgba, width, height, { fit: 'contain', background: 0x336699 });
// Each returns { data, width, height, original: { width, height } }: data the
// 640 x 400 RGBA picture, original the size the picture had. A file it cannot
// read, or a picture of another size without a fit, throws a PictureError
// with the converter's words.
import createRankpicModule from './rankpic_wasm.mjs';

export const WIDTH = 640;
export const HEIGHT = 400;
export const RGBA_BYTES = WIDTH * HEIGHT * 4;
const MAX_STREAM_BYTES = 4224035; // RANKPIC_MAX_STREAM_BYTES: room for any stream
const LENGTH_OFFSET = (MAX_STREAM_BYTES + 7) & ~7; // where the encoder's size_t goes, aligned
const LAYOUT_RGBA = 2; // RANKPIC_LAYOUT_RGBA
const OUT_OF_MEMORY = 4; // RANKPIC_ERROR_OUT_OF_MEMORY
const PICTURE_SIZE = 2; // RANKPIC_ERROR_PICTURE_SIZE

// The encoders by name, the default first; the values are rankpic_encoder's.
// "quality" comes closer to the picture at no more bits, "standard" writes
// the very bytes of the rankpic program; every decoder reads both.
export const ENCODERS = Object.freeze(['quality', 'standard']);
const ENCODER_CODES = { quality: 1, standard: 0 };

export class RankpicError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'RankpicError';
    this.code = code;
  }
}

export class PictureError extends Error {
  constructor(message) {
    super(message);
    this.name = 'PictureError';
  }
}

// rankpic-convert's --fit names, in the order the module numbers them.
export const FITS = Object.freeze(['cover', 'contain', 'stretch']);

// The module's fit code and background for a picture call's options.
function fitOptions(options = {}) {
  const { fit = null, background = 0 } = options;
  const code = fit === null ? -1 : FITS.indexOf(fit);
  if (code === -1 && fit !== null) throw new RangeError(`fit must be null, 'cover', 'contain' or 'stretch', not ${describe(fit)}`);
  if (!Number.isInteger(background) || background < 0 || background > 0xffffff) {
    throw new RangeError(`background must be a colour 0xRRGGBB, not ${describe(background)}`);
  }
  return { code, background };
}

const wasmUrl = new URL('./rankpic_wasm.wasm', import.meta.url);

// The binary as the environment gets it: read from disk under Node (a file:
// URL), fetched and compiled while it streams in elsewhere. Chromium refuses
// to compile a stream served with another MIME type than application/wasm, so
// a server that gets it wrong costs only the streaming.
async function instantiate(imports) {
  if (wasmUrl.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.instantiate(await readFile(wasmUrl), imports);
  }
  const response = await fetch(wasmUrl, { credentials: 'same-origin' });
  if (!response.ok) throw new Error(`cannot load ${wasmUrl}: HTTP ${response.status}`);
  if (WebAssembly.instantiateStreaming) {
    try {
      return await WebAssembly.instantiateStreaming(response.clone(), imports);
    } catch (error) {
      if (!(error instanceof TypeError)) throw error; // a TypeError is the MIME type
    }
  }
  return WebAssembly.instantiate(await response.arrayBuffer(), imports);
}

// What a value is, read from the engine's own slots rather than through
// instanceof, so that arrays and buffers from another realm (a frame, a vm
// context) are told apart too. The typed array's name ("Uint8Array", ...) or
// undefined; whether a value is an ArrayBuffer, or a SharedArrayBuffer, whose
// byteLength getters refuse anything else.
const typedArrayName = Object.getOwnPropertyDescriptor(
  Object.getPrototypeOf(Uint8Array.prototype),
  Symbol.toStringTag,
).get;
const isBufferBy = (type) => {
  const byteLength = Object.getOwnPropertyDescriptor(type.prototype, 'byteLength').get;
  return (value) => {
    try {
      byteLength.call(value);
      return true;
    } catch {
      return false;
    }
  };
};
const isArrayBuffer = isBufferBy(ArrayBuffer);
// Pages that are not cross-origin isolated have no SharedArrayBuffer.
const isSharedBuffer = typeof SharedArrayBuffer === 'function' ? isBufferBy(SharedArrayBuffer) : () => false;
const describe = (value) => (typeof value === 'string' ? `'${value}'` : String(value));
// A value's kind for a message: its typed array's name, its class, or itself.
const kindOf = (value) =>
  (ArrayBuffer.isView(value) ? typedArrayName.call(value) : undefined) ??
  (value !== null && typeof value === 'object' ? value.constructor?.name : undefined) ??
  describe(value);

// Bytes only: any other typed array or a DataView would be coded as the
// bytes of its numbers. Shared memory is taken too, as plain memory is: the
// bytes are copied into the module's memory before the library reads them.
function bytesOf(value, what) {
  const name = ArrayBuffer.isView(value) ? typedArrayName.call(value) : undefined;
  if (name === 'Uint8Array' || name === 'Uint8ClampedArray') return value;
  if (isArrayBuffer(value) || isSharedBuffer(value)) return new Uint8Array(value);
  throw new TypeError(`${what} must be a Uint8Array, Uint8ClampedArray, ArrayBuffer or SharedArrayBuffer, not ${kindOf(value)}`);
}

// The library's encoder code for encode's options.
function encoderOf(options) {
  if (options === undefined) return ENCODER_CODES.quality;
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`options must be an object such as { encoder: 'standard' }, not ${describe(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (key !== 'encoder') {
      throw new TypeError(`unknown option ${key}: the one option is encoder, 'quality' or 'standard'`);
    }
  }
  const { encoder = 'quality' } = options;
  if (typeof encoder !== 'string' || !Object.hasOwn(ENCODER_CODES, encoder)) {
    throw new RangeError(`encoder must be 'quality' or 'standard', not ${describe(encoder)}`);
  }
  return ENCODER_CODES[encoder];
}

// The array decode's options ask it to write into, or undefined.
function outOf(options) {
  if (options === undefined) return undefined;
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`options must be an object such as { out: imageData.data }, not ${describe(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (key !== 'out') throw new TypeError(`unknown option ${key}: the one option is out, the array to decode into`);
  }
  const { out } = options;
  if (out === undefined) return undefined;
  const name = ArrayBuffer.isView(out) ? typedArrayName.call(out) : undefined;
  if (name !== 'Uint8Array' && name !== 'Uint8ClampedArray') {
    throw new TypeError(`out must be a Uint8Array or Uint8ClampedArray, not ${kindOf(out)}`);
  }
  if (out.length !== RGBA_BYTES) {
    throw new RangeError(`out holds ${out.length} bytes, a 640 x 400 RGBA picture takes ${RGBA_BYTES}`);
  }
  return out;
}

// Loads and starts the module. Each call makes an instance of its own, with
// its own memory.
export async function load() {
  let loadFailed;
  const failure = new Promise((_, reject) => {
    loadFailed = reject;
  });
  const started = createRankpicModule({
    instantiateWasm(imports, receive) {
      instantiate(imports).then(({ instance, module }) => receive(instance, module), loadFailed);
      return {};
    },
  });
  const wasm = await Promise.race([started, failure]);

  // The heap views are replaced whenever memory grows, so each use asks anew.
  const heap = () => wasm.HEAPU8;
  const text = (pointer) => {
    const bytes = heap();
    let end = pointer;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(pointer, end));
  };
  const fail = (code) => new RankpicError(text(wasm._rankpic_error_message(code)), code);

  // The instance's one picture and room for the longest stream, then the
  // stream's length: taken once here, so that a call allocates nothing in
  // the module's memory (the quality encoder takes its planes at its first
  // call and keeps them).
  const picture = wasm._malloc(RGBA_BYTES);
  const stream = wasm._malloc(LENGTH_OFFSET + 8);
  const sizes = wasm._malloc(8); // a picture's own width and height, from the picture calls
  if (picture === 0 || stream === 0 || sizes === 0) throw fail(OUT_OF_MEMORY);
  const length = stream + LENGTH_OFFSET;

  return {
    version: text(wasm._rankpic_version()),

    // Compresses a 640 x 400 RGBA picture with the quality encoder, or with
    // { encoder: 'standard' } into the very bytes of the rankpic program.
    encode(rgba, options) {
      const encoder = encoderOf(options);
      const pixels = bytesOf(rgba, 'the picture');
      if (pixels.length !== RGBA_BYTES) {
        throw new RankpicError(
          `picture of ${pixels.length} bytes, expected 640 x 400 RGBA = ${RGBA_BYTES}`,
          PICTURE_SIZE,
        );
      }
      heap().set(pixels, picture);
      const code = wasm._rankpic_encode(picture, RGBA_BYTES, LAYOUT_RGBA, 0, encoder, stream, MAX_STREAM_BYTES, length);
      if (code !== 0) throw fail(code);
      const bytes = heap();
      return bytes.slice(stream, stream + new DataView(bytes.buffer, length, 4).getUint32(0, true));
    },

    // Expands a stream into { data, width, height }: data is RGBA with alpha
    // 255, ready for new ImageData(data, width, height). With { out }, a
    // Uint8Array or Uint8ClampedArray of RGBA_BYTES such as an ImageData's
    // own data, the picture is written there and out is returned as data: a
    // page that decodes again and again keeps one array rather than taking a
    // fresh megabyte each time. On an error out is left as it was.
    decode(streamBytes, options) {
      const out = outOf(options);
      const bytes = bytesOf(streamBytes, 'the stream');
      // Never more than a stream can need: the decoder reads no further.
      const used = Math.min(bytes.length, MAX_STREAM_BYTES);
      heap().set(bytes.subarray(0, used), stream);
      const code = wasm._rankpic_decode(stream, used, picture, RGBA_BYTES, LAYOUT_RGBA, 0);
      if (code !== 0) throw fail(code);
      const decoded = heap().subarray(picture, picture + RGBA_BYTES);
      if (out === undefined) return { data: new Uint8ClampedArray(decoded), width: WIDTH, height: HEIGHT };
      out.set(decoded);
      return { data: out, width: WIDTH, height: HEIGHT };
    },

    // A binary PPM (P6) or PGM (P5) file of any size, read by the converter's
    // reader and brought to 640 x 400 by its fit: RGBA, alpha 255.
    readNetpbm(fileBytes, options) {
      const { code, background } = fitOptions(options);
      const bytes = bytesOf(fileBytes, 'the file');
      return withCopy(bytes, (at) => wasm._rankpic_web_read_netpbm(at, bytes.length, code, background, picture, sizes));
    },

    // A picture of width x height RGBA (alpha ignored: blend it first)
    // brought to 640 x 400 by the converter's fit; kept as it is at that size.
    fitPicture(rgba, width, height, options) {
      const { code, background } = fitOptions(options);
      const pixels = bytesOf(rgba, 'the picture');
      if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 || pixels.length !== width * height * 4) {
        throw new RangeError(`a picture of ${width} x ${height} RGBA takes ${width * height * 4} bytes, not ${pixels.length}`);
      }
      return withCopy(pixels, (at) => wasm._rankpic_web_fit_rgba(at, width, height, code, background, picture, sizes));
    },
  };

  // Runs `call` on a copy of `bytes` in the module's memory, freed after;
  // returns the picture it wrote, or throws the reason it gave.
  function withCopy(bytes, call) {
    const at = wasm._malloc(Math.max(bytes.length, 1));
    if (at === 0) throw new PictureError('out of memory');
    try {
      heap().set(bytes, at);
      const error = call(at);
      if (error !== 0) throw new PictureError(text(error));
      const data = new Uint8ClampedArray(heap().buffer.slice(picture, picture + RGBA_BYTES));
      const own = new Uint32Array(heap().buffer, sizes, 2);
      return { data, width: WIDTH, height: HEIGHT, original: { width: own[0], height: own[1] } };
    } finally {
      wasm._free(at);
    }
  }
}
