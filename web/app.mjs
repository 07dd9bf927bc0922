// The comparison page: opens a picture or a stream, has the worker code it,
// and shows the original beside the decoded picture with the numbers.
import { HEIGHT, MAX_PIXELS, WIDTH, bitsPerPixel, compressionRatio, formatOf, webpRefusal } from './picture.mjs';

const $ = (id) => document.getElementById(id);
const body = document.body;
const originalCanvas = $('original');
const decodedCanvas = $('decoded');
const stage = $('stage');
const frame = stage.parentElement;

const worker = new Worker(new URL('./worker.mjs', import.meta.url), { type: 'module' });
let lastRequest = 0;
const pending = new Map();

// One reply per request. run() drops a reply to a request that a newer one
// replaced, so that a slow picture cannot overwrite a later one.
worker.onmessage = ({ data }) => {
  if ('version' in data) {
    $('version').textContent = `version ${data.version}, in WebAssembly`;
    return;
  }
  if ('loadError' in data) {
    say(`The codec did not load: ${data.loadError}`, 'error');
    return;
  }
  const settle = pending.get(data.id);
  pending.delete(data.id);
  settle?.(data);
};
worker.onerror = (event) => {
  event.preventDefault();
  for (const settle of pending.values()) settle({ error: `the coding worker failed: ${event.message}` });
  pending.clear();
};

function ask(request, transfer) {
  const id = ++lastRequest;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    worker.postMessage({ ...request, id }, transfer);
  }).then((reply) => ({ ...reply, request: id, current: id === lastRequest }));
}

// What is open: its name, its file's size, and either the picture to encode
// (`source`: a PPM or PGM file's bytes, for the converter's reader in the
// module, or the pixels the browser decoded, alpha blended over black) or the
// stream to decode (and whether it was taken for one only for want of a
// picture format).
let opened = null;
let links = [];

const setting = (name) => document.querySelector(`input[name="${name}"]:checked`).value;

function say(text, state) {
  $('message').textContent = text;
  body.dataset.state = state;
  if (state !== 'working') body.dataset.runs = String(Number(body.dataset.runs) + 1);
}

function clearResults() {
  for (const id of ['stream-size', 'ratio', 'bpp', 'psnr', 'largest', 'encode-time', 'decode-time']) {
    $(id).textContent = '—';
  }
  for (const url of links) URL.revokeObjectURL(url);
  links = [];
  for (const link of [$('download-stream'), $('download-png')]) {
    link.removeAttribute('href');
    link.removeAttribute('download');
    link.classList.add('disabled');
    link.setAttribute('aria-disabled', 'true');
  }
}

function clearCanvas(canvas) {
  canvas.getContext('2d').clearRect(0, 0, WIDTH, HEIGHT);
}

function offer(link, blob, fileName) {
  const url = URL.createObjectURL(blob);
  links.push(url);
  link.href = url;
  link.download = fileName;
  link.classList.remove('disabled');
  link.removeAttribute('aria-disabled');
}

const baseName = (name) => name.replace(/\.[^./]*$/, '') || 'picture';
const milliseconds = (ms) => `${ms.toFixed(1)} ms`;

const TITLES = { png: 'PNG', jpeg: 'JPEG', webp: 'WebP' };
const NOT_A_PICTURE = 'not a PPM, PGM, PNG, JPEG or WebP picture, nor a rankpic stream';

// A PNG, JPEG or WebP file's pixels through the browser's decoder, with no
// colour conversion, so that the samples are the file's, turned upright by
// its EXIF orientation as the converter turns it, and drawn over black, so
// that alpha is blended over black as the converter blends it.
async function decodedByBrowser(file, format, bytes) {
  const refusal = format === 'webp' ? webpRefusal(bytes) : null;
  if (refusal) throw new Error(refusal);
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', imageOrientation: 'from-image' });
  } catch {
    throw new Error(`not a ${TITLES[format]} picture this browser can decode (damaged or cut short?)`);
  }
  const { width, height } = bitmap;
  if (width * height > MAX_PIXELS) {
    bitmap.close();
    throw new Error(`${width} x ${height} is more than ${MAX_PIXELS / 1e6} megapixels`);
  }
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.fillStyle = '#000';
  context.fillRect(0, 0, width, height);
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return { rgba: context.getImageData(0, 0, width, height).data, width, height };
}

// The open picture at 640 x 400, brought there by the converter's own code in
// the worker's module as the fit setting says: { rgba, original } or { error }.
function fitted(source) {
  const fit = setting('fit');
  if (source.bytes) {
    const bytes = source.bytes.slice();
    return ask({ op: 'netpbm', bytes, fit }, [bytes.buffer]);
  }
  const rgba = source.rgba.slice();
  return ask({ op: 'fit', rgba, width: source.width, height: source.height, fit }, [rgba.buffer]);
}

async function open(file) {
  ++lastRequest; // whatever is still coding belongs to the file before
  clearResults();
  $('picture-name').textContent = file.name;
  $('original-size').textContent = `${file.size.toLocaleString('en')} bytes`;
  say(`Reading ${file.name}`, 'working');
  opened = null;
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    say(`Cannot read ${file.name}: ${error.message}`, 'error');
    return;
  }
  const { format, guessed } = formatOf(file.name, bytes);
  if (format === 'stream') {
    opened = { name: file.name, size: bytes.length, stream: bytes, guessed };
  } else {
    try {
      const source = format === 'ppm' || format === 'pgm' ? { bytes } : await decodedByBrowser(file, format, bytes);
      opened = { name: file.name, size: bytes.length, source };
    } catch (error) {
      clearCanvas(originalCanvas);
      clearCanvas(decodedCanvas);
      say(`Cannot read ${file.name}: ${error.message}`, 'error');
      return;
    }
  }
  await run();
}

// Codes what is open with the current settings and shows the outcome.
async function run() {
  if (!opened) return;
  const { name } = opened;
  clearResults();
  if (opened.stream) {
    say(`Decoding ${name}`, 'working');
    const stream = opened.stream.slice();
    const reply = await ask({ op: 'decode', stream }, [stream.buffer]);
    const { request } = reply;
    if (!reply.current) return;
    if (reply.error) {
      clearCanvas(originalCanvas);
      clearCanvas(decodedCanvas);
      // Taken for a stream only for want of a picture format: most likely it never was one.
      say(opened.guessed ? `Cannot read ${name}: ${NOT_A_PICTURE}` : `Cannot decode ${name}: ${reply.error}`, 'error');
      return;
    }
    clearCanvas(originalCanvas);
    const offerPng = await show(reply.decoded, name, opened.stream);
    if (request !== lastRequest) return;
    offerPng();
    $('decode-time').textContent = milliseconds(reply.decodeMs);
    say(`Decoded the stream ${name}. There is no original to compare with: the left side stays empty.`, 'done');
    return;
  }

  const fit = setting('fit');
  const picture = await fitted(opened.source);
  if (!picture.current) return;
  if (picture.error) {
    clearCanvas(originalCanvas);
    clearCanvas(decodedCanvas);
    say(`Cannot read ${name}: ${picture.error}`, 'error');
    return;
  }
  const original = picture.rgba;
  const { width, height } = picture.original;
  const encoder = setting('encoder');
  originalCanvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(original), WIDTH, HEIGHT), 0, 0);
  say(`Encoding ${name} with the ${encoder} encoder`, 'working');
  const rgba = original.slice();
  const reply = await ask({ op: 'encode', rgba, encoder }, [rgba.buffer]);
  const { request } = reply;
  if (!reply.current) return;
  if (reply.error) {
    clearCanvas(decodedCanvas);
    say(`Cannot encode ${name}: ${reply.error}`, 'error');
    return;
  }
  const offerPng = await show(reply.decoded, name, reply.stream);
  if (request !== lastRequest) return;
  offerPng();
  $('psnr').textContent = reply.comparison.text;
  $('largest').textContent = String(reply.comparison.largest);
  $('encode-time').textContent = milliseconds(reply.encodeMs);
  $('decode-time').textContent = milliseconds(reply.decodeMs);
  const done = { cover: 'cropped', contain: 'letterboxed', stretch: 'stretched' }[fit];
  const resized = width === WIDTH && height === HEIGHT ? '' : `, ${width} × ${height} ${done} to 640 × 400`;
  say(`Encoded ${name}${resized} with the ${encoder} encoder and decoded it again.`, 'done');
}

// Draws the decoded picture and offers the stream and the picture as
// downloads; resolves once both links are ready.
async function show(decoded, name, stream) {
  decodedCanvas.getContext('2d').putImageData(new ImageData(decoded, WIDTH, HEIGHT), 0, 0);
  $('stream-size').textContent = `${stream.length.toLocaleString('en')} bytes`;
  $('original-size').textContent = `${opened.size.toLocaleString('en')} bytes`;
  if (!opened.stream) $('ratio').textContent = compressionRatio(opened.size, stream.length);
  $('bpp').textContent = bitsPerPixel(stream.length).toFixed(2);
  const base = baseName(name);
  offer($('download-stream'), new Blob([stream], { type: 'application/octet-stream' }), `${base}.rkp`);
  const png = await new Promise((resolve) => decodedCanvas.toBlob(resolve, 'image/png'));
  return () => png && offer($('download-png'), png, `${base}.decoded.png`);
}

$('file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  // Emptied, so that choosing the same file again (changed on disk, say)
  // is a change too.
  event.target.value = '';
  if (file) open(file);
});

const drop = $('drop');
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) drop.classList.remove('over');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const [file] = event.dataTransfer.files;
  if (file) open(file);
});

for (const input of document.querySelectorAll('input[name="encoder"]')) {
  input.addEventListener('change', () => opened?.source && run());
}
for (const input of document.querySelectorAll('input[name="fit"]')) {
  input.addEventListener('change', () => opened?.source && run());
}

// Scrolls the zoomed pictures so that the split line stands in view: in the
// middle when the zoom changes, and just inside the edge when the slider
// takes it out of view.
function showSplit(centre) {
  const x = (Number(split.value) / 100) * stage.getBoundingClientRect().width;
  const { scrollLeft, clientWidth } = frame;
  if (centre) {
    frame.scrollLeft = x - clientWidth / 2;
  } else if (x < scrollLeft) {
    frame.scrollLeft = x - clientWidth / 8;
  } else if (x > scrollLeft + clientWidth) {
    frame.scrollLeft = x - (clientWidth * 7) / 8;
  }
}

for (const input of document.querySelectorAll('input[name="zoom"]')) {
  input.addEventListener('change', () => {
    stage.style.setProperty('--zoom', setting('zoom'));
    stage.dataset.zoom = setting('zoom');
    showSplit(true);
  });
}
const split = $('split');
split.addEventListener('input', () => {
  stage.style.setProperty('--split', `${split.value}%`);
  showSplit(false);
});
