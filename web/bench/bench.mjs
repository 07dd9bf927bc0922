// The WebAssembly module in Chromium against the native library, in one run:
//
//   node web/bench/bench.mjs SITE_DIR NATIVE_BENCH ROUNDS BLOCKS PICTURE.ppm...
//
// (scripts/web-bench passes these.) BLOCKS times, the native benchmark runs
// ROUNDS rounds, then the page runs ROUNDS rounds; each side starts with an
// untimed round. A round is, for every picture, the quality encoder, the
// standard encoder, and the decoder on the standard stream, in the page both
// into a fresh array and into one it keeps ({ out }). Prints the median
// of all rounds per picture and operation, and the ratio wasm / native
// (above 1: the WebAssembly build is slower).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { rgbaOfPpm } from './pictures.mjs';
import { serve } from '../serve.mjs';

const [site, nativeBench, roundsText, blocksText, ...pictures] = process.argv.slice(2);
const rounds = Number(roundsText);
const blocks = Number(blocksText);
if (!site || !nativeBench || !(rounds >= 1) || !(blocks >= 1) || pictures.length === 0) {
  console.error('usage: node bench.mjs SITE_DIR NATIVE_BENCH ROUNDS BLOCKS PICTURE.ppm...');
  process.exit(2);
}

const operations = ['quality_encode_ms', 'encode_ms', 'decode_ms', 'decode_out_ms'];
// The native time each of the module's calls is set beside: the library
// decodes into the caller's memory either way.
const nativeOf = { quality_encode_ms: 'quality_encode_ms', encode_ms: 'encode_ms', decode_ms: 'decode_ms', decode_out_ms: 'decode_ms' };
const names = pictures.map((file) => path.basename(file));
// samples[side][picture][operation] = [ms, ...]
const samples = { native: {}, wasm: {} };
for (const side of Object.values(samples)) {
  for (const name of names) side[name] = Object.fromEntries(operations.map((op) => [op, []]));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Runs in the page: loads the module as the page does and times its calls.
async function pageRounds({ pictures, rounds }) {
  const { load } = await import('/rankpic.mjs');
  const codec = await load();
  const decoded = pictures.map(({ name, rgba }) => ({
    name,
    rgba: Uint8Array.from(atob(rgba), (c) => c.charCodeAt(0)),
  }));
  const times = {};
  for (const { name } of decoded) times[name] = { quality_encode_ms: [], encode_ms: [], decode_ms: [], decode_out_ms: [] };
  const out = new Uint8ClampedArray(640 * 400 * 4);
  for (let round = -1; round < rounds; ++round) {
    for (const { name, rgba } of decoded) {
      let start = performance.now();
      codec.encode(rgba, { encoder: 'quality' });
      const quality = performance.now() - start;
      start = performance.now();
      const stream = codec.encode(rgba, { encoder: 'standard' });
      const standard = performance.now() - start;
      start = performance.now();
      codec.decode(stream);
      const decode = performance.now() - start;
      start = performance.now();
      codec.decode(stream, { out });
      const decodeOut = performance.now() - start;
      if (round >= 0) {
        times[name].quality_encode_ms.push(quality);
        times[name].encode_ms.push(standard);
        times[name].decode_ms.push(decode);
        times[name].decode_out_ms.push(decodeOut);
      }
    }
  }
  return times;
}

const server = await serve(site, 0);
const profile = mkdtempSync(path.join(os.tmpdir(), 'rankpic-bench-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.RANKPIC_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  // A page of the server's own, so that the module's URL is same-origin; the
  // page's coding worker loads and then idles.
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  const payload = pictures.map((file, i) => ({
    name: names[i],
    rgba: Buffer.from(rgbaOfPpm(file)).toString('base64'),
  }));
  const browserVersion = context.browser()?.version() ?? (await page.evaluate(() => navigator.userAgent));

  // The browser first runs new code from a quick baseline compile and swaps
  // in the optimised one when that is ready, on another thread: a few
  // untimed rounds let it finish before anything is timed.
  await page.evaluate(pageRounds, { pictures: payload, rounds: 3 });

  for (let block = 0; block < blocks; ++block) {
    const native = JSON.parse(execFileSync(nativeBench, [String(rounds), ...pictures], { encoding: 'utf8' }));
    for (const entry of native) {
      for (const op of operations) samples.native[entry.picture][op].push(...entry[nativeOf[op]]);
    }
    const wasm = await page.evaluate(pageRounds, { pictures: payload, rounds });
    for (const name of names) {
      for (const op of operations) samples.wasm[name][op].push(...wasm[name][op]);
    }
    process.stderr.write(`block ${block + 1} of ${blocks} done\n`);
  }

  const headings = {
    encode_ms: 'standard encode',
    quality_encode_ms: 'quality encode',
    decode_ms: 'decode',
    decode_out_ms: 'decode { out }',
  };
  console.log(`${blocks} blocks of ${rounds} rounds each side; ${browserVersion}; medians in ms\n`);
  console.log(
    '| picture | ' +
      operations
        .map((op) => `native ${headings[op]} | wasm ${headings[op]} | ratio`)
        .join(' | ') +
      ' |',
  );
  console.log(`|---|${'---:|'.repeat(3 * operations.length)}`);
  const totals = { native: {}, wasm: {} };
  for (const name of names) {
    const cells = [];
    for (const op of operations) {
      const n = median(samples.native[name][op]);
      const w = median(samples.wasm[name][op]);
      totals.native[op] = (totals.native[op] ?? 0) + n;
      totals.wasm[op] = (totals.wasm[op] ?? 0) + w;
      cells.push(n.toFixed(2), w.toFixed(2), (w / n).toFixed(2));
    }
    console.log(`| ${name.replace(/\.ppm$/, '')} | ${cells.join(' | ')} |`);
  }
  const cells = [];
  for (const op of operations) {
    const n = totals.native[op] / names.length;
    const w = totals.wasm[op] / names.length;
    cells.push(n.toFixed(2), w.toFixed(2), (w / n).toFixed(2));
  }
  console.log(`| mean of the medians | ${cells.join(' | ')} |`);
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
