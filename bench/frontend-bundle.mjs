#!/usr/bin/env node
// Front-end bundle benchmark: builds the production front end of this tree and of the baseline
// commits, then prints for each, side by side in one run:
//   - the gzip size of the JavaScript the sign-in screen loads (entry, preloads, lazy chunks),
//   - the time from navigation to the sign-in screen's first paint in Debian's chromium,
//   - the anchor: the first contentful paint (the "Loading…" line), and the gap between the two,
//   - where the time goes: the page's HTML, the entry's scripts, DOMContentLoaded (the entry has
//     run), the page chunks' first request and last arrival, as medians from the page's own timeline,
//   - and, measured alike, two floors: a page whose shell already holds the button, and React alone
//     rendering it (--no-floor leaves them out).
// The builds' pages are loaded in turn (order rotating), so machine load falls on all alike.
// The pages are served by a process of their own, and the sign-in paint is reported by the page
// through the console: the browser driver then does no work in the page, nor delays its files,
// while it loads.
// Goals: first-screen JS < 110 kB gzip; sign-in paint < 250 ms and within 100 ms of the first
// contentful paint.
//   node bench/frontend-bundle.mjs [--runs N] [--latency MS] [--baseline COMMIT[,COMMIT…] | --no-baseline] [--no-build] [--no-floor]
// --no-build measures frontend/dist as it is (build it with VOSTREL_PROFILE=production).
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const repo = resolve(fileURLToPath(import.meta.url), '..', '..');
const args = process.argv.slice(2);
const option = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const runs = Number(option('--runs')) || 9;
// A round trip added to every request (ms), as a network between the browser and the site
// would: loopback hides what waits on a file in turn.
const latency = Number(option('--latency')) || 0;
// e19920b: the start of the first-screen work; 6f8eab5: after the first round of it (the Suspense
// throttle and the waterfall to the router gone). Figures of later trees are read against both.
const baselineCommits = args.includes('--no-baseline') ? [] : (option('--baseline') ?? 'e19920b,6f8eab5').split(',');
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
  const tree = join(scratch, `${commit}-src`);
  mkdirSync(tree);
  const archive = execFileSync('git', ['-C', repo, 'archive', commit, 'frontend', 'profiles'], { maxBuffer: 1 << 30 });
  execFileSync('tar', ['-x', '-C', tree], { input: archive });
  symlinkSync(join(repo, 'node_modules'), join(tree, 'node_modules'), 'dir');
  return build(join(tree, 'frontend'), join(scratch, `${commit}-dist`));
}

// What bounds the figures on this machine, measured the same way: a page whose shell already
// holds the button (the browser's and the loopback's own time to a first paint), and a page
// that loads React alone and renders just the button (React's fetch, evaluation and first render).
function buildFloors() {
  const page = (body) =>
    `<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>Vostrel</title></head><body>${body}</body></html>`;
  const html = join(scratch, 'floor-html');
  mkdirSync(html);
  writeFileSync(join(html, 'index.html'), page('<div id="root"><button>Sign in</button></div>'));
  const src = join(scratch, 'floor-react-src');
  mkdirSync(src);
  symlinkSync(join(repo, 'node_modules'), join(src, 'node_modules'), 'dir');
  writeFileSync(join(src, 'index.html'), page('<div id="root"></div><script type="module" src="/main.js"></script>'));
  writeFileSync(
    join(src, 'main.js'),
    `import { createElement } from 'react';\nimport { createRoot } from 'react-dom/client';\ncreateRoot(document.getElementById('root')).render(createElement('button', null, 'Sign in'));\n`,
  );
  writeFileSync(join(src, 'vite.config.mjs'), 'export default {};\n');
  return [
    { name: 'floor: HTML only', dist: html },
    { name: 'floor: React alone', dist: build(src, join(scratch, 'floor-react-dist')) },
  ];
}

const builds = args.includes('--no-floor') ? [] : buildFloors();
for (const commit of baselineCommits) builds.push({ name: `baseline ${commit}`, dist: buildCommit(commit) });
builds.push({
  name: 'this tree',
  dist: args.includes('--no-build') ? join(repo, 'frontend', 'dist') : build(join(repo, 'frontend'), join(scratch, 'dist')),
});

// The static server: one child process for all builds, one loopback port each. It answers every
// path that is not a file with index.html, as the site's host does.
const SERVER = `
const { createServer } = require('node:http');
const { readFileSync, statSync } = require('node:fs');
const { extname, join, resolve } = require('node:path');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json' };
const isFile = (f) => { try { return statSync(f).isFile(); } catch { return false; } };
const ports = [];
let pending = process.argv.length - 1;
for (const dist of process.argv.slice(1).map((d) => resolve(d))) {
  const server = createServer((req, res) => {
    let file = join(dist, decodeURIComponent((req.url ?? '/').split('?')[0]));
    if (!file.startsWith(dist + '/') || !isFile(file)) file = join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  const i = ports.length;
  ports.push(0);
  server.listen(0, '127.0.0.1', () => {
    ports[i] = server.address().port;
    if (--pending === 0) console.log(ports.join(' '));
  });
}
`;
const server = spawn(process.execPath, ['-e', SERVER, ...builds.map((b) => b.dist)], { stdio: ['ignore', 'pipe', 'inherit'] });
const [portLine] = await once(server.stdout, 'data');
const ports = String(portLine).trim().split(' ').map(Number);
builds.forEach((b, i) => {
  b.origin = `http://127.0.0.1:${ports[i]}`;
  b.samples = [];
  b.scripts = new Set();
});

const profile = mkdtempSync(join(tmpdir(), 'vostrel-bench-chromium-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    // Only loopback is reachable here: other hosts (the web-font service) fail at once instead of timing out.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});

// Marks the first frame painted after the sign-in button exists (times from navigation start)
// and says so on the console, which the driver hears without running anything in the page.
const SIGNED_IN_PAINT = 'vostrel-bench: sign-in painted';
const MARK = `(() => {
  const tick = () => {
    if ([...document.querySelectorAll('button')].some((b) => b.textContent === 'Sign in')) {
      requestAnimationFrame(() => { window.__signInPaint = performance.now(); console.debug(${JSON.stringify(SIGNED_IN_PAINT)}); });
    } else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})();`;

// The page's own timeline, read once the sign-in screen has painted.
function timeline() {
  const nav = performance.getEntriesByType('navigation')[0];
  const dcl = nav.domContentLoadedEventStart;
  const scripts = performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'script' || e.name.endsWith('.js'));
  // The entry's own files are asked for by the page shell, before the entry runs; the rest later.
  const entry = scripts.filter((e) => e.startTime < nav.domInteractive);
  const later = scripts.filter((e) => e.startTime >= nav.domInteractive);
  const max = (xs) => (xs.length ? Math.max(...xs) : NaN);
  const min = (xs) => (xs.length ? Math.min(...xs) : NaN);
  return {
    scripts: scripts.map((e) => new URL(e.name).pathname),
    html: nav.responseEnd,
    entryScripts: max(entry.map((e) => e.responseEnd)),
    dcl,
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    chunksAsked: min(later.map((e) => e.startTime)),
    chunksIn: max(later.map((e) => e.responseEnd)),
    signIn: window.__signInPaint,
  };
}

async function measure(b) {
  const page = await browser.newPage();
  await page.addInitScript(MARK);
  if (latency > 0) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency, downloadThroughput: -1, uploadThroughput: -1 });
  }
  const painted = page.waitForEvent('console', { predicate: (m) => m.text() === SIGNED_IN_PAINT, timeout: 30_000 });
  await page.goto(`${b.origin}/login`, { waitUntil: 'commit' });
  await painted;
  const sample = await page.evaluate(timeline);
  for (const p of sample.scripts) b.scripts.add(p);
  b.samples.push(sample);
  await page.close();
}

const loadBefore = loadavg();
try {
  // One page of each first, unmeasured: the browser's own start-up is nobody's figure.
  for (const b of builds) await measure(b).then(() => (b.samples.length = 0));
  for (let i = 0; i < runs; i++) {
    const order = builds.map((_, j) => builds[(i + j) % builds.length]);
    for (const b of order) await measure(b);
  }
} finally {
  await browser.close();
  server.kill();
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

const median = (xs) => {
  const known = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return known.length ? known[Math.floor(known.length / 2)] : NaN;
};
const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : '-');
const of = (b, key) => b.samples.map((x) => x[key]);
for (const b of builds) b.size = scriptSizes(b);
const current = builds.find((b) => b.name === 'this tree');
console.log(`first screen (/login) JavaScript of ${current.name}:`);
console.log(current.size.rows.join('\n'));
console.log(`\n${runs} runs each${latency ? `, ${latency} ms added to each request` : ''}, load average ${loadBefore.map((l) => l.toFixed(2)).join(' ')} before, ${loadAfter.map((l) => l.toFixed(2)).join(' ')} after`);
const W = 22;
console.log(`${''.padEnd(W)} ${'JS gzip'.padStart(10)} ${'sign-in paint'.padStart(14)} ${'min'.padStart(7)} ${'max'.padStart(7)} ${'FCP (anchor)'.padStart(13)} ${'paint - FCP'.padStart(12)}`);
for (const b of builds) {
  const t = of(b, 'signIn').sort((x, y) => x - y);
  const gaps = b.samples.map((x) => x.signIn - x.fcp);
  console.log(
    `${b.name.padEnd(W)} ${`${(b.size.gz / 1024).toFixed(1)} kB`.padStart(10)} ${ms(median(t)).padStart(14)} ${ms(t[0]).padStart(7)} ${ms(t.at(-1)).padStart(7)} ${ms(median(of(b, 'fcp'))).padStart(13)} ${ms(median(gaps)).padStart(12)}`,
  );
}
console.log('goals: JS < 110 kB gzip; sign-in paint < 250 ms; paint - FCP < 100 ms (medians)');
// Where the time goes, each a median from navigation start.
const STEPS = [
  ['html', 'HTML in'],
  ['entryScripts', 'entry JS in'],
  ['dcl', 'entry ran'],
  ['fcp', 'FCP'],
  ['chunksAsked', 'chunks asked'],
  ['chunksIn', 'chunks in'],
  ['signIn', 'sign-in'],
];
console.log(`\nbreakdown (medians, ms from navigation start; "entry ran" is DOMContentLoaded)`);
console.log(`${''.padEnd(W)} ${STEPS.map(([, label]) => label.padStart(12)).join(' ')}`);
for (const b of builds) {
  console.log(`${b.name.padEnd(W)} ${STEPS.map(([key]) => ms(median(of(b, key))).replace(' ms', '').padStart(12)).join(' ')}`);
}
rmSync(scratch, { recursive: true, force: true });
