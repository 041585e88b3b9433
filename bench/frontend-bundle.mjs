#!/usr/bin/env node
// Front-end bundle benchmark: builds the production front end, then prints
//   - the gzip size of the JavaScript the sign-in screen loads (entry, preloads, lazy chunks),
//   - the time from navigation to the sign-in screen's first paint in Debian's chromium.
// Goals: first-screen JS < 250 kB gzip, first paint < 500 ms.
//   node bench/frontend-bundle.mjs [--runs N] [--no-build]
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const repo = resolve(fileURLToPath(import.meta.url), '..', '..');
const args = process.argv.slice(2);
const runs = Number(args[args.indexOf('--runs') + 1]) || (args.includes('--runs') ? 5 : 7);
const dist = args.includes('--no-build') ? join(repo, 'frontend', 'dist') : mkdtempSync(join(tmpdir(), 'vostrel-bench-dist-'));

if (!args.includes('--no-build')) {
  execFileSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: join(repo, 'frontend'),
    env: { ...process.env, VOSTREL_PROFILE: 'production' },
    stdio: 'inherit',
  });
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json' };
const server = createServer((req, res) => {
  const p = decodeURIComponent((req.url ?? '/').split('?')[0]);
  let file = join(dist, p);
  if (!file.startsWith(dist) || !safeIsFile(file)) file = join(dist, 'index.html');
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
function safeIsFile(f) {
  try {
    return statSync(f).isFile();
  } catch {
    return false;
  }
}
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), 'vostrel-bench-chromium-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    // Only loopback is reachable here: other hosts (the web-font service) fail at once instead of timing out.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});

// Marks the first frame painted after the sign-in button exists (times from navigation start).
const MARK = `(() => {
  const tick = () => {
    if ([...document.querySelectorAll('button')].some((b) => b.textContent === 'Sign in')) {
      requestAnimationFrame(() => { window.__signInPaint = performance.now(); });
    } else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})();`;

const times = [];
const fcps = [];
let scripts = new Set();
try {
  for (let i = 0; i < runs; i++) {
    const page = await browser.newPage();
    await page.addInitScript(MARK);
    const seen = new Set();
    page.on('request', (r) => {
      if (r.resourceType() === 'script') seen.add(new URL(r.url()).pathname);
    });
    await page.goto(`${origin}/login`, { waitUntil: 'commit' });
    await page.waitForFunction(() => window.__signInPaint !== undefined, null, { timeout: 10_000 });
    const [mark, fcp] = await page.evaluate(() => [
      window.__signInPaint,
      performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    ]);
    times.push(mark);
    fcps.push(fcp);
    scripts = seen;
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

let raw = 0;
let gz = 0;
const rows = [];
for (const p of [...scripts].sort()) {
  const bytes = readFileSync(join(dist, p));
  const z = gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length;
  gz += z;
  rows.push(`  ${p.padEnd(44)} ${(bytes.length / 1024).toFixed(1).padStart(7)} kB  ${(z / 1024).toFixed(1).padStart(6)} kB gzip`);
}
if (!args.includes('--no-build')) rmSync(dist, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
times.sort((a, b) => a - b);
console.log('first screen (/login) JavaScript:');
console.log(rows.join('\n'));
console.log(`  total ${(raw / 1024).toFixed(1)} kB, ${(gz / 1024).toFixed(1)} kB gzip (goal < 250 kB gzip)`);
console.log(`sign-in first paint over ${runs} runs: median ${median(times).toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times.at(-1).toFixed(0)} ms (goal < 500 ms)`);
console.log(`first contentful paint (the "Loading…" line): median ${median(fcps).toFixed(0)} ms`);
