// rankpic in WebAssembly, for pages, workers and Node.
//
//   import { load } from './rankpic.mjs';
//   const codec = await load();
//   const stream = codec.encode(imageData.data, { quality: false });  // Uint8Array
//   const { data, width, height } = codec.decode(stream);              // RGBA, alpha 255
//
// Pictures are 640 x 400 RGBA, the layout of ImageData; alpha is dropped on the
// way in. Streams are the bytes the rankpic program writes to "a". A damaged
// stream throws a RankpicError carrying the library's message and code.
import createRankpicModule from './rankpic_wasm.mjs';

export const WIDTH = 640;
export const HEIGHT = 400;
export const RGBA_BYTES = WIDTH * HEIGHT * 4;
const MAX_STREAM_BYTES = 4224035; // RANKPIC_MAX_STREAM_BYTES: room for any stream
const LENGTH_OFFSET = (MAX_STREAM_BYTES + 7) & ~7; // where the encoder's size_t goes, aligned

export class RankpicError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'RankpicError';
    this.code = code;
  }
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

function bytesOf(value, what) {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) {
    return value;
  }
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError(`${what} must be a Uint8Array, Uint8ClampedArray or ArrayBuffer`);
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
  const allocate = (size) => {
    const pointer = wasm._malloc(size);
    if (pointer === 0) throw new RankpicError(text(wasm._rankpic_error_message(4)), 4);
    return pointer;
  };
  const fail = (code) => new RankpicError(text(wasm._rankpic_error_message(code)), code);

  return {
    version: text(wasm._rankpic_version()),

    // Compresses a 640 x 400 RGBA picture; { quality: true } picks the quality
    // encoder, whose streams every decoder reads too.
    encode(rgba, { quality = false } = {}) {
      const pixels = bytesOf(rgba, 'the picture');
      if (pixels.length !== RGBA_BYTES) {
        throw new RankpicError(
          `picture of ${pixels.length} bytes, expected 640 x 400 RGBA = ${RGBA_BYTES}`,
          2, // RANKPIC_ERROR_PICTURE_SIZE
        );
      }
      const input = allocate(RGBA_BYTES);
      let stream = 0;
      let size = 0;
      try {
        stream = allocate(LENGTH_OFFSET + 8); // the stream, then its length
        size = stream + LENGTH_OFFSET;
        heap().set(pixels, input);
        const code = wasm._rankpic_wasm_encode(input, RGBA_BYTES, quality ? 1 : 0, stream, MAX_STREAM_BYTES, size);
        if (code !== 0) throw fail(code);
        const bytes = heap();
        const length = new DataView(bytes.buffer, size, 4).getUint32(0, true);
        return bytes.slice(stream, stream + length);
      } finally {
        wasm._free(stream);
        wasm._free(input);
      }
    },

    // Expands a stream into { data, width, height }: data is RGBA with alpha
    // 255, ready for new ImageData(data, width, height).
    decode(stream) {
      const bytes = bytesOf(stream, 'the stream');
      // Never more than a stream can need: the decoder reads no further.
      const used = Math.min(bytes.length, MAX_STREAM_BYTES);
      const input = allocate(Math.max(used, 1));
      let output = 0;
      try {
        output = allocate(RGBA_BYTES);
        heap().set(bytes.subarray(0, used), input);
        const code = wasm._rankpic_wasm_decode(input, used, output, RGBA_BYTES);
        if (code !== 0) throw fail(code);
        const data = new Uint8ClampedArray(heap().buffer.slice(output, output + RGBA_BYTES));
        return { data, width: WIDTH, height: HEIGHT };
      } finally {
        wasm._free(output);
        wasm._free(input);
      }
    },
  };
}
