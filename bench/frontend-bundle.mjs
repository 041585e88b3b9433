#!/usr/bin/env node
// Front-end bundle benchmark: builds the production front end of this tree and of a baseline
// commit, then prints for each, side by side in one run:
//   - the gzip size of the JavaScript the sign-in screen loads (entry, preloads, lazy chunks),
//   - the time from navigation to the sign-in screen's first paint in Debian's chromium,
//   - the anchor: the first contentful paint (the "Loading…" line), and the gap between the two.
// The two builds' pages are loaded in turn (order alternating), so machine load falls on both alike.
// Goals: first-screen JS < 110 kB gzip; sign-in paint < 250 ms and within 100 ms of the first
// contentful paint.
//   node bench/frontend-bundle.mjs [--runs N] [--baseline COMMIT | --no-baseline] [--no-build]
// --no-build measures frontend/dist as it is (build it with VOSTREL_PROFILE=production).
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const repo = resolve(fileURLToPath(import.meta.url), '..', '..');
const args = process.argv.slice(2);
const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const runs = Number(option('--runs')) || 9;
// The start of the first-screen work; figures of later trees are read against it.
const baselineCommit = args.includes('--no-baseline') ? null : (option('--baseline') ?? 'e19920b');
const scratch = mkdtempSync(join(tmpdir(), 'vostrel-bench-'));
const vite = join(repo, 'node_modules', 'vite', 'bin', 'vite.js');

function build(frontendDir, outDir) {
  execFileSync(process.execPath, [vite, 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: frontendDir,
    env: { ...process.env, VOSTREL_PROFILE: 'production' },
    stdio: 'inherit',
  });
  return outDir;
}

/** The front end of `commit`, built from a copy of its sources with this tree's installed packages. */
function buildCommit(commit) {
  const tree = join(scratch, 'baseline-src');
  mkdirSync(tree);
  const archive = execFileSync('git', ['-C', repo, 'archive', commit, 'frontend', 'profiles'], { maxBuffer: 1 << 30 });
  execFileSync('tar', ['-x', '-C', tree], { input: archive });
  symlinkSync(join(repo, 'node_modules'), join(tree, 'node_modules'), 'dir');
  return build(join(tree, 'frontend'), join(scratch, 'baseline-dist'));
}

const builds = [];
if (baselineCommit) builds.push({ name: `baseline ${baselineCommit}`, dist: buildCommit(baselineCommit) });
builds.push({
  name: 'this tree',
  dist: args.includes('--no-build') ? join(repo, 'frontend', 'dist') : build(join(repo, 'frontend'), join(scratch, 'dist')),
});

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json' };
function safeIsFile(f) {
  try {
    return statSync(f).isFile();
  } catch {
    return false;
  }
}
async function serve(dist) {
  const server = createServer((req, res) => {
    const p = decodeURIComponent((req.url ?? '/').split('?')[0]);
    let file = join(dist, p);
    if (!file.startsWith(dist) || !safeIsFile(file)) file = join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}
for (const b of builds) {
  b.server = await serve(b.dist);
  b.origin = `http://127.0.0.1:${b.server.address().port}`;
  b.times = [];
  b.fcps = [];
  b.scripts = new Set();
}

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

async function measure(b) {
  const page = await browser.newPage();
  await page.addInitScript(MARK);
  const seen = new Set();
  page.on('request', (r) => {
    if (r.resourceType() === 'script') seen.add(new URL(r.url()).pathname);
  });
  await page.goto(`${b.origin}/login`, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.__signInPaint !== undefined, null, { timeout: 30_000 });
  const [mark, fcp] = await page.evaluate(() => [
    window.__signInPaint,
    performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
  ]);
  b.times.push(mark);
  b.fcps.push(fcp);
  b.scripts = seen;
  await page.close();
}

const loadBefore = loadavg();
try {
  // One page of each first, unmeasured: the browser's own start-up is nobody's figure.
  for (const b of builds) await measure(b).then(() => (b.times.length = b.fcps.length = 0));
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? [...builds].reverse() : builds;
    for (const b of order) await measure(b);
  }
} finally {
  await browser.close();
  for (const b of builds) b.server.close();
  rmSync(profile, { recursive: true, force: true });
}
const loadAfter = loadavg();

function scriptSizes(b) {
  let raw = 0;
  let gz = 0;
  const rows = [];
  for (const p of [...b.scripts].sort()) {
    const bytes = readFileSync(join(b.dist, p));
    const z = gzipSync(bytes, { level: 9 }).length;
    raw += bytes.length;
    gz += z;
    rows.push(`  ${p.padEnd(44)} ${(bytes.length / 1024).toFixed(1).padStart(7)} kB  ${(z / 1024).toFixed(1).padStart(6)} kB gzip`);
  }
  return { raw, gz, rows };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;
for (const b of builds) {
  b.size = scriptSizes(b);
  b.gaps = b.times.map((t, i) => t - b.fcps[i]);
}
const current = builds.at(-1);
console.log(`first screen (/login) JavaScript of ${current.name}:`);
console.log(current.size.rows.join('\n'));
console.log(`\n${runs} runs each, load average ${loadBefore.map((l) => l.toFixed(2)).join(' ')} before, ${loadAfter.map((l) => l.toFixed(2)).join(' ')} after`);
console.log(`${''.padEnd(22)} ${'JS gzip'.padStart(10)} ${'sign-in paint'.padStart(14)} ${'min'.padStart(7)} ${'max'.padStart(7)} ${'FCP (anchor)'.padStart(13)} ${'paint - FCP'.padStart(12)}`);
for (const b of builds) {
  const t = [...b.times].sort((x, y) => x - y);
  console.log(
    `${b.name.padEnd(22)} ${`${(b.size.gz / 1024).toFixed(1)} kB`.padStart(10)} ${ms(median(t)).padStart(14)} ${ms(t[0]).padStart(7)} ${ms(t.at(-1)).padStart(7)} ${ms(median(b.fcps)).padStart(13)} ${ms(median(b.gaps)).padStart(12)}`,
  );
}
console.log('goals: JS < 110 kB gzip; sign-in paint < 250 ms; paint - FCP < 100 ms (medians)');
rmSync(scratch, { recursive: true, force: true });
