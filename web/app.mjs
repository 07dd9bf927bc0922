// The comparison page: opens a picture or a stream, has the worker code it,
// and shows the original beside the decoded picture with the numbers.
import { HEIGHT, WIDTH, bitsPerPixel, fitRectangle, kindOf, parsePpm, rgbaFromRgb } from './picture.mjs';

const $ = (id) => document.getElementById(id);
const body = document.body;
const originalCanvas = $('original');
const decodedCanvas = $('decoded');
const stage = $('stage');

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

// What is open: its name, and either the picture to encode (`source`: its
// size, and its RGBA pixels if it is 640 x 400, else a bitmap to fit) or the
// stream to decode.
let opened = null;
let links = [];

const setting = (name) => document.querySelector(`input[name="${name}"]:checked`).value;

function say(text, state) {
  $('message').textContent = text;
  body.dataset.state = state;
  if (state !== 'working') body.dataset.runs = String(Number(body.dataset.runs) + 1);
}

function clearResults() {
  for (const id of ['stream-size', 'bpp', 'psnr', 'largest', 'encode-time', 'decode-time']) $(id).textContent = '—';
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

// The picture drawn into 640 x 400 as the fit setting says, black where it
// leaves bars. Pictures of the right size are taken as they are.
function fitted(source) {
  if (source.rgba) return source.rgba;
  const canvas = new OffscreenCanvas(WIDTH, HEIGHT);
  const context = canvas.getContext('2d');
  context.fillStyle = '#000';
  context.fillRect(0, 0, WIDTH, HEIGHT);
  context.imageSmoothingQuality = 'high';
  const place = fitRectangle(source.width, source.height, setting('fit'));
  context.drawImage(source.bitmap, place.x, place.y, place.width, place.height);
  return context.getImageData(0, 0, WIDTH, HEIGHT).data;
}

// The file's pixels: PPM read here, exactly; the browser's decoders for the
// rest, with no colour management, so that the samples are the file's own.
async function pixelsOf(file, bytes) {
  if (kindOf(file.name, bytes) === 'ppm') {
    const { width, height, rgb } = parsePpm(bytes);
    const rgba = rgbaFromRgb(rgb);
    if (width === WIDTH && height === HEIGHT) return { width, height, rgba };
    const bitmap = await createImageBitmap(new ImageData(rgba, width, height));
    return { width, height, bitmap };
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    throw new Error('not a PNG, JPEG, WebP or PPM picture, nor a stream (streams must be named *.rkp)');
  }
  const { width, height } = bitmap;
  if (width === WIDTH && height === HEIGHT) {
    const canvas = new OffscreenCanvas(WIDTH, HEIGHT);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    return { width, height, rgba: context.getImageData(0, 0, WIDTH, HEIGHT).data };
  }
  return { width, height, bitmap };
}

async function open(file) {
  ++lastRequest; // whatever is still coding belongs to the file before
  clearResults();
  $('picture-name').textContent = file.name;
  say(`Reading ${file.name}`, 'working');
  opened = null;
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    say(`Cannot read ${file.name}: ${error.message}`, 'error');
    return;
  }
  if (kindOf(file.name, bytes) === 'stream') {
    opened = { name: file.name, stream: bytes };
  } else {
    try {
      opened = { name: file.name, source: await pixelsOf(file, bytes) };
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
      say(`Cannot decode ${name}: ${reply.error}`, 'error');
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

  const original = fitted(opened.source);
  const { width, height } = opened.source;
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
  const resized =
    width === WIDTH && height === HEIGHT ? '' : `, ${width} × ${height} ${setting('fit') === 'cover' ? 'cropped' : 'letterboxed'} to 640 × 400`;
  say(`Encoded ${name}${resized} with the ${encoder} encoder and decoded it again.`, 'done');
}

// Draws the decoded picture and offers the stream and the picture as
// downloads; resolves once both links are ready.
async function show(decoded, name, stream) {
  decodedCanvas.getContext('2d').putImageData(new ImageData(decoded, WIDTH, HEIGHT), 0, 0);
  $('stream-size').textContent = `${stream.length.toLocaleString('en')} bytes`;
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
  input.addEventListener('change', () => opened?.source?.bitmap && run());
}
for (const input of document.querySelectorAll('input[name="zoom"]')) {
  input.addEventListener('change', () => stage.style.setProperty('--zoom', setting('zoom')));
}
const split = $('split');
split.addEventListener('input', () => stage.style.setProperty('--split', `${split.value}%`));
