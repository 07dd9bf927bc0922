// What the page does to pictures apart from coding them: reading PPM files,
// telling a stream from a picture, fitting a picture of another size into
// 640 x 400, and measuring how far the decoded picture is from the original
// the way `rankpic-convert --compare` does. No DOM here, so Node tests it too.

export const WIDTH = 640;
export const HEIGHT = 400;
const PIXELS = WIDTH * HEIGHT;

// Larger pictures than this are refused before any pixel memory is taken.
const MAX_PIXELS = 100_000_000;

const isWhitespace = (c) => c === 0x20 || (c >= 0x09 && c <= 0x0d);

// Reads a binary PPM (P6) of any size with maximum value 255: the header's
// tokens separated by any whitespace and '#' comments, then one whitespace
// byte, then the pixels; bytes after them are ignored. Returns
// { width, height, rgb } or throws an Error that says what is wrong.
export function parsePpm(bytes) {
  let at = 0;
  const next = () => (at < bytes.length ? bytes[at++] : -1);
  const skipComment = (c) => {
    while (c !== 0x0a && c !== 0x0d && c !== -1) c = next();
    return c;
  };
  // A decimal number ended by a whitespace byte or a comment, as in the
  // header reader of the rankpic program.
  const number = () => {
    let c = next();
    for (;;) {
      if (c === 0x23) c = skipComment(c);
      else if (isWhitespace(c)) c = next();
      else break;
    }
    if (c < 0x30 || c > 0x39) return -1;
    let value = 0;
    while (c >= 0x30 && c <= 0x39) {
      value = value * 10 + (c - 0x30);
      if (value > 999_999_999) return -1;
      c = next();
    }
    if (c === 0x23) c = skipComment(c);
    return isWhitespace(c) ? value : -1;
  };

  if (bytes[0] !== 0x50 || bytes[1] !== 0x36) throw new Error('not a binary PPM picture (no P6 at the start)');
  if (!(isWhitespace(bytes[2]) || bytes[2] === 0x23)) throw new Error('damaged PPM header');
  at = 2;
  const width = number();
  const height = number();
  const maxValue = number();
  if (width < 0 || height < 0 || maxValue < 0) throw new Error('damaged PPM header');
  if (width === 0 || height === 0) throw new Error(`empty picture: ${width} x ${height}`);
  if (width * height > MAX_PIXELS) throw new Error(`${width} x ${height} is too large a picture`);
  if (maxValue !== 255) throw new Error(`maximum value ${maxValue}, expected 255`);
  const size = width * height * 3;
  if (bytes.length - at < size) {
    throw new Error(`truncated: ${Math.max(bytes.length - at, 0)} of ${size} pixel bytes`);
  }
  return { width, height, rgb: bytes.subarray(at, at + size) };
}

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

// What a file holds, from its name and first bytes. A stream has no magic
// number, so only its name tells it: files named *.rkp are streams. PPM files
// are read here; every other picture goes to the browser's own decoders.
export function kindOf(name, firstBytes) {
  if (/\.rkp$/i.test(name)) return 'stream';
  if (firstBytes[0] === 0x50 && firstBytes[1] >= 0x31 && firstBytes[1] <= 0x37) return 'ppm';
  return 'image';
}

// Where a picture of width x height goes on the 640 x 400 canvas: scaled to
// cover it all, cropping what sticks out evenly on both sides ("cover"), or
// scaled to fit whole, centred, with bars filling the rest ("contain").
// Returns the destination rectangle, which for "cover" reaches past the canvas.
export function fitRectangle(width, height, mode) {
  const scaleX = WIDTH / width;
  const scaleY = HEIGHT / height;
  const scale = mode === 'cover' ? Math.max(scaleX, scaleY) : Math.min(scaleX, scaleY);
  const w = width * scale;
  const h = height * scale;
  return { x: (WIDTH - w) / 2, y: (HEIGHT - h) / 2, width: w, height: h };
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
