// Checks that the build is exactly the three files the frame embeds and prints the
// Brotli-compressed size of the script, which the frame carries inside the executable.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { createHash } from 'node:crypto';

const dist = process.argv[2] ?? 'dist';
const budget = 60_000;

function listFiles(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path, `${prefix}${name}/`) : [`${prefix}${name}`];
  });
}

const files = listFiles(dist).sort();
const scripts = files.filter((f) => /^assets\/index-[\w-]+\.js$/.test(f));
const styles = files.filter((f) => /^assets\/index-[\w-]+\.css$/.test(f));
if (files.length !== 3 || !files.includes('index.html') || scripts.length !== 1 || styles.length !== 1) {
  console.error(`page build: expected index.html, one script and one stylesheet, found: ${files.join(', ')}`);
  process.exit(1);
}

const compress = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

for (const file of files) {
  const bytes = readFileSync(join(dist, file));
  console.log(`page build: /${file} ${bytes.length} bytes, ${compress(bytes)} bytes Brotli`);
}
const script = readFileSync(join(dist, scripts[0]));
const scriptBrotli = compress(script);
const digest = createHash('sha256').update(script).digest('base64');
console.log(`page build: script hash source 'sha256-${digest}'`);
console.log(`page build: script Brotli size ${scriptBrotli} bytes (budget ${budget})`);
if (scriptBrotli > budget) {
  console.error('page build: script is over its compressed size budget');
  process.exit(1);
}
