// A static file server for the page, on the loopback address only.
//
//   node web/serve.mjs SITE_DIRECTORY     (port from PORT, 8080 by default)
//
// Browsers compile WebAssembly while it downloads only when it comes as
// application/wasm, and load module scripts only with a JavaScript type, so
// those types are set here rather than left to a server's guesses.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
  '.ppm': 'image/x-portable-pixmap',
};

// Starts serving `root` on 127.0.0.1:`port` (0 for any free port); resolves
// to the server once it listens.
export function serve(root, port) {
  const top = path.resolve(root);
  const server = createServer(async (request, response) => {
    const reply = (status, text) => {
      response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end(text);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return reply(405, 'method not allowed\n');
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      return reply(400, 'bad request\n');
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(top, name);
    if (file !== top && !file.startsWith(top + path.sep)) return reply(403, 'forbidden\n');
    let info;
    try {
      info = await stat(file);
    } catch {
      return reply(404, 'not found\n');
    }
    if (!info.isFile()) return reply(404, 'not found\n');
    response.writeHead(200, {
      'Content-Type': types[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
      'Content-Length': info.size,
      'Cache-Control': 'no-cache',
    });
    if (request.method === 'HEAD') return response.end();
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = process.argv[2];
  if (!root) {
    console.error('usage: node serve.mjs SITE_DIRECTORY');
    process.exit(2);
  }
  const port = Number(process.env.PORT ?? 8080);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`serve.mjs: PORT must be a port number, not "${process.env.PORT}"`);
    process.exit(2);
  }
  let server;
  try {
    server = await serve(root, port);
  } catch (error) {
    // One line and a status, not a stack trace: most often another server has the port.
    const why = error.code === 'EADDRINUSE' ? 'is in use; give another with PORT=...' : `cannot be listened on: ${error.message}`;
    console.error(`serve.mjs: 127.0.0.1:${port} ${why}`);
    process.exit(1);
  }
  console.log(`serving ${path.resolve(root)} on http://127.0.0.1:${server.address().port}/ (Ctrl-C stops)`);
}
