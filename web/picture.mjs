// What the page does to pictures apart from coding and fitting them: telling
// a file's format as rankpic-convert tells it, refusing an animated WebP as
// the converter refuses it, and measuring how far the decoded picture is from
// the original the way `rankpic-convert --compare` does. No DOM here, so Node
// tests it too. Reading PPM and PGM and fitting to 640 x 400 are the
// converter's own code, in the WebAssembly module (web/picture_module.cpp).

export const WIDTH = 640;
export const HEIGHT = 400;
const PIXELS = WIDTH * HEIGHT;

// Larger pictures than this are refused before the browser decodes them, as
// the converter refuses them from the header.
export const MAX_PIXELS = 100_000_000;

const startsWith = (bytes, at, text) => [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));

// The format rankpic-convert reads a file as: from its first bytes, and only
// where they show none from the name's extension; a file neither shows is
// taken for a stream, and `guessed` says so (one that then does not decode is
// no picture at all, rather than a damaged stream). Returns
// { format: 'ppm' | 'pgm' | 'png' | 'jpeg' | 'webp' | 'stream', guessed }.
export function formatOf(name, firstBytes) {
  const bytes = firstBytes;
  if (startsWith(bytes, 0, 'P6')) return { format: 'ppm', guessed: false };
  if (startsWith(bytes, 0, 'P5')) return { format: 'pgm', guessed: false };
  if (startsWith(bytes, 0, '\x89PNG\r\n\x1a\n')) return { format: 'png', guessed: false };
  if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return { format: 'jpeg', guessed: false };
  if (startsWith(bytes, 0, 'RIFF') && startsWith(bytes, 8, 'WEBP')) return { format: 'webp', guessed: false };
  const extension = /\.([^./]*)$/.exec(name)?.[1].toLowerCase();
  const named = { ppm: 'ppm', pgm: 'pgm', png: 'png', jpg: 'jpeg', jpeg: 'jpeg', webp: 'webp', rkp: 'stream' }[extension];
  return named ? { format: named, guessed: false } : { format: 'stream', guessed: true };
}

// Why rankpic-convert refuses a WebP file that a browser would show the first
// frame of, or null: the chunks before the picture's own, as the converter
// walks them, name an animation (ANIM, ANMF, or the animation flag of VP8X).
export function webpRefusal(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const tag = String.fromCharCode(...bytes.subarray(at, at + 4));
    const size = view.getUint32(at + 4, true);
    if (tag === 'ANIM' || tag === 'ANMF') return 'animated WebP is not supported';
    if (tag === 'VP8X' && size >= 10 && at + 8 < bytes.length && bytes[at + 8] & 0x02) {
      return 'animated WebP is not supported';
    }
    if (tag === 'VP8 ' || tag === 'VP8L') return null;
    at += 8 + size + (size & 1);
  }
  return null;
}

// `x` with `digits` decimals, as C's printf("%.*f") writes it: the exact value
// of the double rounded, an exact tie to the even last digit (toFixed takes
// the larger one there).
export function formatFixed(x, digits) {
  const text = x.toFixed(digits);
  const scale = 10 ** digits;
  const scaled = Math.abs(x) * scale;
  const floor = Math.floor(scaled);
  // A double that lies exactly halfway has few binary digits after the point,
  // so scaling it is exact; Number.isInteger(x * 2 ** k) confirms the tie is
  // no product of rounding.
  if (scaled - floor === 0.5 && Number.isInteger(Math.abs(x) * 2 ** (digits + 1)) && floor % 2 === 0) {
    return (x < 0 ? '-' : '') + (floor / scale).toFixed(digits);
  }
  return text;
}

// The PSNR and the largest per-channel error between two RGBA pictures of
// 640 x 400, over the red, green and blue samples, as
// `rankpic-convert --compare` prints them.
export function comparePictures(a, b) {
  if (a.length !== PIXELS * 4 || b.length !== PIXELS * 4) throw new Error('pictures must be 640 x 400 RGBA');
  let squares = 0;
  let largest = 0;
  for (let i = 0; i < a.length; i += 4) {
    for (let c = 0; c < 3; ++c) {
      const difference = Math.abs(a[i + c] - b[i + c]);
      squares += difference * difference;
      if (difference > largest) largest = difference;
    }
  }
  if (squares === 0) return { psnr: Infinity, largest, text: 'inf dB (identical)' };
  // The same expression as the converter's, so the same double: the products
  // and the sum above are exact integers.
  const psnr = 10 * Math.log10((255.0 * 255.0 * (PIXELS * 3)) / squares);
  return { psnr, largest, text: `${formatFixed(psnr, 2)} dB` };
}

// Bits per pixel of a stream of `bytes` bytes.
export const bitsPerPixel = (bytes) => (bytes * 8) / PIXELS;

// How many times smaller the stream is than the original file, e.g. "3.42 : 1"
// (below 1 where the original was smaller, as a JPEG often is).
export const compressionRatio = (originalBytes, streamBytes) => `${formatFixed(originalBytes / streamBytes, 2)} : 1`;

// Interleaved RGB to RGBA with alpha 255, the layout of ImageData.
export function rgbaFromRgb(rgb) {
  const pixels = rgb.length / 3;
  const rgba = new Uint8ClampedArray(pixels * 4);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
    rgba[j] = rgb[i];
    rgba[j + 1] = rgb[i + 1];
    rgba[j + 2] = rgb[i + 2];
    rgba[j + 3] = 255;
  }
  return rgba;
}
