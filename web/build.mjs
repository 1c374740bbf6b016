// Bundles the page into dist/: index.html, app.js and app.css. The version in
// the about box comes from the project() line of the top CMakeLists.txt, the
// project's one version number.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const cmake = readFileSync(join(here, '..', 'CMakeLists.txt'), 'utf8');
const match = /project\s*\(\s*korvel\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)/i.exec(cmake);
if (!match) {
  console.error('build: no "project(korvel VERSION x.y.z)" in CMakeLists.txt');
  process.exit(1);
}

const out = join(here, 'dist');
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

await build({
  entryPoints: { app: join(here, 'src', 'main.ts') },
  bundle: true,
  // KORVEL_MINIFY=0 keeps names readable, for profiling.
  minify: process.env.KORVEL_MINIFY !== '0',
  format: 'iife',
  target: ['chrome110'],
  outdir: out,
  define: { KORVEL_VERSION: JSON.stringify(match[1]) },
  legalComments: 'none',
  logLevel: 'warning',
});
await build({
  entryPoints: { app: join(here, 'src', 'app.css') },
  bundle: true,
  minify: true,
  outdir: out,
  logLevel: 'warning',
});
copyFileSync(join(here, 'src', 'index.html'), join(out, 'index.html'));
console.log(`build: dist/ for Korvel ${match[1]}`);
