// Builds the page into a folder of its own (so that a concurrent run or the embedding
// build never sees a half-written ui/dist) and runs the Chromium tests against it.
// QM_PAGE_OUTPUT names the folder for the build and the screenshots.
import { spawnSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const ui = resolve(fileURLToPath(import.meta.url), '..', '..');
const output = resolve(process.env.QM_PAGE_OUTPUT ?? join(ui, 'test-output'));
const dist = join(output, 'dist');
const shots = join(output, 'screenshots');

await build({ root: ui, logLevel: 'warn', build: { outDir: dist, emptyOutDir: true } });

const run = (args, env = {}) =>
  spawnSync(process.execPath, args, { cwd: ui, stdio: 'inherit', env: { ...process.env, ...env } }).status ?? 1;

let status = run([join(ui, 'scripts', 'report-size.mjs'), dist]);
if (status === 0) {
  console.log(`page tests: screenshots in ${shots}`);
  status = run(['--test', '--test-reporter=spec', join(ui, 'test-browser', 'page.test.mjs')], {
    QM_PAGE_DIST: dist,
    QM_PAGE_SHOTS: shots,
  });
}
process.exit(status);
