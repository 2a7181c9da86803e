// A tiny static server for the built page on 127.0.0.1 that answers like the frame:
// "/" is the page document, which carries the frame's Content-Security-Policy with the
// script's hash, and every request is recorded.
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export function pagePolicy(scriptBytes) {
  const hash = createHash('sha256').update(scriptBytes).digest('base64');
  return (
    "default-src 'self'; connect-src ipc: http://ipc.localhost; " +
    "img-src 'self' asset: http://asset.localhost data:; style-src 'self' 'unsafe-inline'; " +
    `script-src 'self' 'sha256-${hash}'`
  );
}

export async function startServer(dist) {
  const files = new Map();
  files.set('/index.html', readFileSync(join(dist, 'index.html')));
  for (const name of readdirSync(join(dist, 'assets'))) {
    files.set(`/assets/${name}`, readFileSync(join(dist, 'assets', name)));
  }
  const script = [...files.keys()].find((k) => k.endsWith('.js'));
  const policy = pagePolicy(files.get(script));
  const requests = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push(path);
    const key = path === '/' ? '/index.html' : path;
    const body = files.get(key);
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const headers = { 'Content-Type': TYPES[key.slice(key.lastIndexOf('.'))], 'Cache-Control': 'no-store' };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    files,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
