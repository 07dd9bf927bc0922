// The page's server: on the loopback address only, and a port another server
// holds said in one line with a failing status, not a stack trace.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { serve } from '../serve.mjs';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'serve.mjs');

test('a busy port is one line and a failing status', async () => {
  const holder = createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  const { port } = holder.address();
  try {
    const run = spawnSync(process.execPath, [script, path.dirname(script)], {
      env: { ...process.env, PORT: String(port) },
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.notEqual(run.status, 0);
    assert.equal(run.stderr, `serve.mjs: 127.0.0.1:${port} is in use; give another with PORT=...\n`);
  } finally {
    holder.close();
  }
});

test('it listens on 127.0.0.1 alone', async () => {
  const server = await serve(path.dirname(script), 0);
  try {
    assert.equal(server.address().address, '127.0.0.1');
  } finally {
    server.close();
  }
});
