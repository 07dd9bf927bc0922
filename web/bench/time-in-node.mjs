// Times builds of the module in Node, in turns, for web/bench/compare-flags:
//
//   node time-in-node.mjs ROUNDS PICTURE.ppm... -- MODULE_DIR...
//
// Each round runs every build on every picture: standard encoder, quality
// encoder, decoder. Prints the medians per build over all pictures and
// rounds, after three untimed rounds.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { rgbaOfPpm } from './pictures.mjs';

const args = process.argv.slice(2);
const split = args.indexOf('--');
const rounds = Number(args[0]);
const pictures = args.slice(1, split).map((file) => rgbaOfPpm(file));
const dirs = args.slice(split + 1);
if (!(rounds >= 1) || split < 2 || dirs.length === 0) {
  console.error('usage: node time-in-node.mjs ROUNDS PICTURE.ppm... -- MODULE_DIR...');
  process.exit(2);
}

const codecs = [];
for (const dir of dirs) {
  const { load } = await import(pathToFileURL(path.join(dir, 'rankpic.mjs')).href);
  codecs.push(await load());
}
const times = dirs.map(() => ({ standard: [], quality: [], decode: [] }));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

for (let round = -3; round < rounds; ++round) {
  codecs.forEach((codec, k) => {
    for (const rgba of pictures) {
      let start = performance.now();
      const stream = codec.encode(rgba, { encoder: 'standard' });
      const standard = performance.now() - start;
      start = performance.now();
      codec.encode(rgba, { encoder: 'quality' });
      const quality = performance.now() - start;
      start = performance.now();
      codec.decode(stream);
      const decode = performance.now() - start;
      if (round >= 0) {
        times[k].standard.push(standard);
        times[k].quality.push(quality);
        times[k].decode.push(decode);
      }
    }
  });
}
console.log('| build | standard encode ms | quality encode ms | decode ms |');
console.log('|---|---:|---:|---:|');
dirs.forEach((dir, k) => {
  const t = times[k];
  const cells = [t.standard, t.quality, t.decode].map((values) => median(values).toFixed(1));
  console.log(`| ${path.basename(dir)} | ${cells.join(' | ')} |`);
});
