// The page in Chromium, served from the build's site directory: opened files
// give the native program's stream and pixels, the PSNR reads as
// rankpic-convert --compare prints it, and bad input says what is wrong.
// Screenshots go to RANKPIC_WEB_OUTPUT (build/web/test-output).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { serve } from '../serve.mjs';
import { compressionRatio } from '../picture.mjs';
import {
  comparePsnr,
  convert,
  convertedPixels,
  damagedStreams,
  largestDifference,
  pictureFiles,
  picturePath,
  ppmPixels,
  programDecodeError,
  programRoundTrip,
  qualityRoundTrip,
  scratchDirectory,
  picturesDir,
  sha256,
  site,
} from './native.mjs';

const output = process.env.RANKPIC_WEB_OUTPUT ?? path.join(os.tmpdir(), 'rankpic-web-output');

let server;
let context;
let page;
let scratch;
let profile;
const pageErrors = [];

before(async () => {
  mkdirSync(output, { recursive: true });
  scratch = scratchDirectory();
  server = await serve(site, 0);
  profile = mkdtempSync(path.join(os.tmpdir(), 'rankpic-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.RANKPIC_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 1000 },
    acceptDownloads: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  // The worker says which version it loaded once the module is ready.
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (profile) rmSync(profile, { recursive: true, force: true });
  scratch?.remove();
  assert.deepEqual(pageErrors, [], 'uncaught errors in the page');
});

// Waits for the page to finish what a change started; returns its state.
async function finished(change) {
  const runs = Number(await page.getAttribute('body', 'data-runs'));
  await change();
  await page.waitForFunction(
    (earlier) => Number(document.body.dataset.runs) > earlier && document.body.dataset.state !== 'working',
    runs,
  );
  return page.getAttribute('body', 'data-state');
}

const openFile = (file) => finished(() => page.setInputFiles('#file', file));
const text = (selector) => page.textContent(selector);

// Clicks a download link; returns the file's suggested name and bytes.
async function download(selector) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

// The pixels of the decoded PNG the page offers, read by rankpic-convert.
async function downloadedPicture() {
  const png = await download('#download-png');
  const pngFile = path.join(scratch.dir, 'page.png');
  const ppmFile = path.join(scratch.dir, 'page.ppm');
  writeFileSync(pngFile, png.bytes);
  execFileSync(convert, [pngFile, ppmFile]);
  return { name: png.name, rgb: ppmPixels(ppmFile) };
}

// The original canvas's RGBA pixels: the picture the page encodes.
async function originalPicture() {
  const base64 = await page.evaluate(() => {
    const data = document.getElementById('original').getContext('2d').getImageData(0, 0, 640, 400).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return new Uint8Array(Buffer.from(base64, 'base64'));
}

// Red, green and blue of the original canvas at (x, y).
const originalPixel = (x, y) =>
  page.evaluate(
    ([x, y]) => [...document.getElementById('original').getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)],
    [x, y],
  );

test('a PPM picture', async (t) => {
  await t.test('the quality encoder, the default, gives rankpic-convert --quality\'s stream and PSNR', async () => {
    const picture = picturePath('astronaut');
    const native = qualityRoundTrip(picture, scratch.dir);
    assert.equal(await page.isChecked('#encoder-quality'), true);
    assert.equal(await openFile(picture), 'done');
    await page.screenshot({ path: path.join(output, 'page-astronaut-quality.png'), fullPage: true });
    assert.match(await text('#message'), /with the quality encoder/);

    const stream = await download('#download-stream');
    assert.equal(stream.name, 'astronaut.rkp');
    assert.equal(sha256(stream.bytes), sha256(native.stream));
    const decoded = await downloadedPicture();
    assert.equal(decoded.name, 'astronaut.decoded.png');
    assert.equal(sha256(decoded.rgb), sha256(native.decoded));
    assert.equal(await text('#psnr'), comparePsnr(picture, path.join(scratch.dir, 'quality.rkp')));
    const size = readFileSync(picture).length;
    assert.equal(await text('#original-size'), `${size.toLocaleString('en')} bytes`);
    assert.equal(await text('#ratio'), compressionRatio(size, native.stream.length));
  });

  // The tests after this one open pictures with the standard encoder chosen.
  await t.test('the standard encoder gives the native stream and pixels, and the converter\'s PSNR', async () => {
    const picture = picturePath('astronaut');
    const native = programRoundTrip(picture, scratch.dir);
    assert.equal(await finished(() => page.check('#encoder-standard')), 'done');
    await page.screenshot({ path: path.join(output, 'page-astronaut-standard.png'), fullPage: true });
    assert.match(await text('#message'), /with the standard encoder/);

    assert.equal(sha256((await download('#download-stream')).bytes), sha256(native.stream));
    assert.equal(sha256((await downloadedPicture()).rgb), sha256(native.decoded));
    assert.equal(await text('#psnr'), comparePsnr(picture, path.join(scratch.dir, 'a')));
    assert.equal(await text('#stream-size'), `${native.stream.length.toLocaleString('en')} bytes`);
    assert.equal(await text('#bpp'), ((native.stream.length * 8) / 256000).toFixed(2));
    assert.match(await text('#encode-time'), /^\d+\.\d ms$/);
    assert.match(await text('#decode-time'), /^\d+\.\d ms$/);
  });
});

test('a PNG goes through the browser\'s decoder to the same stream', async () => {
  const png = path.join(scratch.dir, 'chelsea.png');
  execFileSync(convert, [picturePath('chelsea'), png]);
  const native = programRoundTrip(picturePath('chelsea'), scratch.dir);
  assert.equal(await openFile(png), 'done');
  assert.equal(sha256((await download('#download-stream')).bytes), sha256(native.stream));
});

test('a .rkp stream is decoded as it is', async () => {
  const native = programRoundTrip(picturePath('coffee'), scratch.dir);
  const stream = path.join(scratch.dir, 'coffee.rkp');
  copyFileSync(path.join(scratch.dir, 'a'), stream);
  assert.equal(await openFile(stream), 'done');
  assert.equal(sha256((await downloadedPicture()).rgb), sha256(native.decoded));
  assert.equal(await text('#stream-size'), `${native.stream.length.toLocaleString('en')} bytes`);
  assert.equal(await text('#psnr'), '—'); // nothing to compare with
  assert.equal(await text('#encode-time'), '—');
});

test('bad input says what is wrong', async (t) => {
  // A real stream cut short, and a crafted one; the Node tests go through all.
  // Both are written to the same file name: choosing a file of the same name
  // again must start a new run too.
  const damaged = damagedStreams.filter((d) => ['a picture cut in half', 'an escape of a listed symbol'].includes(d.name));
  assert.equal(damaged.length, 2);
  for (const d of damaged) {
    await t.test(`a damaged stream: ${d.name}`, async () => {
      const reference = programRoundTrip(picturePath('astronaut'), scratch.dir);
      const bytes = d.make(new Uint8Array(reference.stream));
      const expected = programDecodeError(bytes, scratch.dir);
      assert.notEqual(expected, null);
      const file = path.join(scratch.dir, 'broken.rkp');
      writeFileSync(file, bytes);
      assert.equal(await openFile(file), 'error');
      assert.equal(await text('#message'), `Cannot decode broken.rkp: ${expected}`);
      assert.equal(await page.getAttribute('#download-stream', 'href'), null);
      assert.equal(await page.getAttribute('#download-png', 'href'), null);
    });
  }

  // The converter's words where the module reads the file with its code.
  const unreadable = [
    { file: 'notes.png', bytes: 'these are notes, not a picture\n', message: /^Cannot read notes\.png: not a PNG picture this browser can decode/ },
    { file: 'notes.txt', bytes: 'these are notes, not a picture\n', message: /^Cannot read notes\.txt: not a PPM, PGM, PNG, JPEG or WebP picture, nor a rankpic stream$/ },
    { file: 'anim.gif', bytes: Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64'), message: /^Cannot read anim\.gif: not a PPM, PGM, PNG, JPEG or WebP picture, nor a rankpic stream$/ },
    { file: 'moving.webp', bytes: readFileSync(path.join(picturesDir, '../fuzz/corpus/webp/animated')), message: /^Cannot read moving\.webp: animated WebP is not supported$/ },
    { file: 'plain.ppm', bytes: 'P3\n1 1\n255\n0 0 0\n', message: /^Cannot read plain\.ppm: not a binary PPM or PGM picture \(no P6 or P5 at the start\)$/ },
    { file: 'short.ppm', bytes: 'P6\n640 400\n255\nabc', message: /^Cannot read short\.ppm: truncated PPM$/ },
  ];
  for (const u of unreadable) {
    await t.test(`an unreadable file: ${u.file}`, async () => {
      const file = path.join(scratch.dir, u.file);
      writeFileSync(file, u.bytes);
      assert.equal(await openFile(file), 'error');
      assert.match(await text('#message'), u.message);
      await page.screenshot({ path: path.join(output, `page-error-${u.file.replace('.', '-')}.png`) });
    });
  }
});

test('a picture of another size is cropped to fill, letterboxed or stretched', async () => {
  // 64 x 32, red: twice as wide as the 640 x 400 frame is high, so letterboxing
  // leaves 40 black rows above and below, and cropping fills the frame.
  const header = 'P6\n64 32\n255\n';
  const bytes = Buffer.alloc(header.length + 64 * 32 * 3);
  bytes.write(header, 'latin1');
  for (let i = header.length; i < bytes.length; i += 3) bytes[i] = 255;
  const file = path.join(scratch.dir, 'wide.ppm');
  writeFileSync(file, bytes);

  const red = [255, 0, 0];
  const black = [0, 0, 0];
  await page.check('#fit-cover');
  assert.equal(await openFile(file), 'done');
  assert.deepEqual(await originalPixel(320, 10), red);
  assert.deepEqual(await originalPixel(320, 390), red);
  assert.match(await text('#message'), /64 × 32 cropped to 640 × 400/);

  assert.equal(await finished(() => page.check('#fit-contain')), 'done');
  assert.deepEqual(await originalPixel(320, 10), black);
  assert.deepEqual(await originalPixel(320, 390), black);
  assert.deepEqual(await originalPixel(320, 200), red);
  assert.deepEqual(await originalPixel(2, 200), red);
  assert.match(await text('#message'), /64 × 32 letterboxed to 640 × 400/);
  assert.match(await text('#psnr'), /^\d+\.\d\d dB$/);
  await page.screenshot({ path: path.join(output, 'page-letterboxed.png'), fullPage: true });

  assert.equal(await finished(() => page.check('#fit-stretch')), 'done');
  assert.deepEqual(await originalPixel(320, 10), red);
  assert.match(await text('#message'), /64 × 32 stretched to 640 × 400/);
  await page.check('#fit-cover');
});

// Every format and layout the converter reads, opened in the page and fitted
// each way, against rankpic-convert's picture. PPM and PGM go through the
// converter's reader in the module and every fit through its fit; PNG, JPEG
// and WebP are the browser's decoding, which gives the converter's samples
// for 8-bit PNG (alpha blended on the canvas included), JPEG (EXIF turn
// included) and WebP without alpha. Where its decoder differs, the allowance
// is what Chromium 156 gave on these files, as 640 x 400 and fitted: 16-bit
// samples it cuts to 8 bits where the converter rounds (1 level; fitted, 3 to
// 5), and WebP's alpha (1 level; fitted, 2). A fit carries such a level in a
// bright pixel into a few in a dark one beside it: it filters in linear
// light, where a level is worth far more at the bright end than at the dark.
const ALLOWANCE = { 'png_rgb16.png': [1, 5], 'png_grey16.png': [1, 5], 'webp_alpha.webp': [1, 2] };
// Alpha the converter does not blend yet is checked against the blended picture instead.
const BLENDED = { 'png_rgba8.png': 'blended.png_rgba8.ppm', 'png_grey_alpha.png': 'blended.png_grey_alpha.ppm', 'webp_alpha.webp': 'blended.webp_alpha.ppm' };
const SKIPPED = new Set(['png_rgba16.png', 'png_palette_transparent.png']); // no blended picture to compare with

test('every format, fitted every way, gives rankpic-convert\'s picture', async (t) => {
  const exact = pictureFiles(path.join(scratch.dir, 'exact'), 640, 400);
  const other = pictureFiles(path.join(scratch.dir, 'other'), 301, 187);
  if (!exact || !other) {
    t.skip('no Python with Pillow and numpy to make the pictures (python/tests/fixture_files.py)');
    return;
  }
  for (const [files, fits] of [
    [exact, ['cover']], // kept as it is at 640 x 400, whatever the fit
    [other, ['cover', 'contain', 'stretch']],
  ]) {
    for (const [name, file] of Object.entries(files)) {
      if (SKIPPED.has(name) || name.startsWith('blended.')) continue;
      await t.test(`${name}, ${files === exact ? '640 x 400' : fits.join(', ')}`, async () => {
        await page.check(`#fit-${fits[0]}`);
        assert.equal(await openFile(file), 'done', await text('#message'));
        const off = {};
        for (const fit of fits) {
          if (fit !== fits[0]) assert.equal(await finished(() => page.check(`#fit-${fit}`)), 'done');
          const reference = BLENDED[name] ? files[BLENDED[name]] : file;
          const expected = convertedPixels(reference, files === exact ? [] : ['--fit', fit], scratch.dir);
          off[fit] = largestDifference(await originalPicture(), expected);
        }
        const allowed = (ALLOWANCE[name] ?? [0, 0])[files === exact ? 0 : 1];
        assert.ok(Math.max(...Object.values(off)) <= allowed, `levels off: ${JSON.stringify(off)}, ${allowed} allowed`);
      });
    }
  }
  await page.check('#fit-cover');
});

test('the pictures shrink to a narrow window', async () => {
  assert.equal(await openFile(picturePath('coffee')), 'done');
  await page.setViewportSize({ width: 420, height: 900 });
  try {
    const box = await page.locator('#stage').boundingBox();
    assert.ok(box.width <= 420 && box.width > 300, `the pictures are ${box.width} wide`);
    assert.ok(Math.abs(box.height - (box.width * 400) / 640) < 1, 'in proportion');
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} pixels wider than the window`);
    await page.screenshot({ path: path.join(output, 'page-narrow.png'), fullPage: true });
  } finally {
    await page.setViewportSize({ width: 1280, height: 1000 });
  }
});

test('zoom keeps the split line in view', async () => {
  assert.equal(await openFile(picturePath('chelsea')), 'done');
  await page.setViewportSize({ width: 900, height: 1000 });
  try {
    for (const [split, zoom] of [
      [90, '4'],
      [5, '2'],
      [60, '4'],
    ]) {
      await page.fill('#split', String(split));
      await page.dispatchEvent('#split', 'input');
      await page.check(`#zoom-${zoom}`);
      const { left, right, line } = await page.evaluate(() => {
        const frame = document.getElementById('stage').parentElement;
        const value = Number(document.getElementById('split').value);
        return {
          left: frame.scrollLeft,
          right: frame.scrollLeft + frame.clientWidth,
          line: (value / 100) * document.getElementById('stage').getBoundingClientRect().width,
        };
      });
      assert.ok(left <= line && line <= right, `split ${split}% at zoom ${zoom}: the line at ${line}, the view ${left} to ${right}`);
    }
  } finally {
    await page.check('#zoom-1');
    await page.fill('#split', '50');
    await page.dispatchEvent('#split', 'input');
    await page.setViewportSize({ width: 1280, height: 1000 });
  }
});

test('the split slider moves from the keyboard and zoom keeps pixels sharp', async () => {
  assert.equal(await openFile(picturePath('motorcycle_left')), 'done');
  await page.focus('#split');
  for (let i = 0; i < 10; ++i) await page.keyboard.press('ArrowLeft');
  assert.equal(await page.inputValue('#split'), '40');
  const clip = await page.evaluate(() => getComputedStyle(document.getElementById('decoded')).clipPath);
  assert.match(clip, /40%/);

  for (const [zoom, width] of [
    ['4', 2560],
    ['2', 1280],
    ['1', 640],
  ]) {
    await page.check(`#zoom-${zoom}`);
    assert.equal((await page.locator('#stage').boundingBox()).width, width, `zoom ${zoom}`);
    if (zoom === '4') await page.screenshot({ path: path.join(output, 'page-zoom-400.png') });
  }
  const rendering = await page.evaluate(() => getComputedStyle(document.getElementById('decoded')).imageRendering);
  assert.equal(rendering, 'pixelated');
});
