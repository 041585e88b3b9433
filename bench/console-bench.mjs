#!/usr/bin/env node
// Operations console responsiveness in Debian's chromium against the fake service: a
// Team organisation with 50 projects and 200 registered agents, whose statistics hold
// 30 days of activity across those 50 projects. Prints
//   - the median (and the first, cold, figure) of the click on "Analytics" in the
//     settings pane to the console's charts drawn (the three activity areas, a ring
//     slice per project, the four sparklines), and to those and every fleet card drawn;
//   - which scripts the first screen (the signed-in app) loads, and that the chart code
//     (the chunk holding the chart library) is not among them, with both sizes.
// Goal: median < 300 ms; the chart code never in the first screen.
//   node bench/console-bench.mjs [--projects N] [--agents N] [--days N] [--runs N] [--dist DIR]
// Needs the local-profile web build (VOSTREL_PROFILE=local npm run build -w frontend);
// the service and the web build take free ports.
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { register } from 'tsx/esm/api';
import { chromium } from 'playwright-core';

register();
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const opt = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : fallback);
const PROJECTS = opt('--projects', 50);
const AGENTS = opt('--agents', 200);
const DAYS = opt('--days', 30);
const RUNS = opt('--runs', 15);
// --dist DIR times another local-profile build (an earlier commit's, say) in the same conditions.
const dist = args.includes('--dist') ? resolve(args[args.indexOf('--dist') + 1]) : join(repo, 'frontend/dist');

const { startFakeService } = await import(join(repo, 'e2e/fake-service/server.ts'));
const { startStaticServer } = await import(join(repo, 'e2e/fake-service/static.ts'));

const web = await startStaticServer({ root: dist, port: 0 });
const service = await startFakeService({ port: 0, webOrigin: web.url });
const projectName = (i) => `Project ${String(i).padStart(2, '0')}`;
const seeded = service.seed({
  users: [{ username: 'alice' }],
  orgs: [{ name: 'Acme', plan: 'team', members: [{ user: 'alice' }] }],
  projects: Array.from({ length: PROJECTS }, (_, i) => ({ name: projectName(i), owner: 'alice', org: 'Acme' })),
});
service.seed({
  agents: Array.from({ length: AGENTS }, (_, i) => ({
    owner: 'alice',
    name: `agent-${String(i).padStart(3, '0')}`,
    provider: ['claude', 'codex', 'gemini'][i % 3],
    machineName: `box-${i % 7}`,
    projects: [projectName(i % PROJECTS)],
  })),
});
const [alice] = seeded.users;

// Thirty days of a busy organisation, as the service sums them: the statistics come
// from the service's answer (its own count of the fake's messages would be empty).
const today = Date.UTC(2026, 11, 16);
const byDay = Array.from({ length: DAYS }, (_, i) => {
  const prompts = 400 + ((i * 37) % 250);
  return { date: new Date(today - (DAYS - 1 - i) * 86_400_000).toISOString().slice(0, 10), prompts, responses: prompts - 20, errors: i % 9 };
});
const byProject = seeded.projects.map((p, i) => ({ projectId: p.id, projectName: p.name, prompts: 100 + i * 13, responses: 90 + i * 12, errors: i % 5 }));
const sum = (xs, k) => xs.reduce((a, x) => a + x[k], 0);
const stats = {
  totalPrompts: sum(byDay, 'prompts'),
  totalResponses: sum(byDay, 'responses'),
  totalErrors: sum(byDay, 'errors'),
  errorRate: 1.2,
  avgDurationMs: 2400,
  totalTokens: 12_345_678,
  storageUsedBytes: 3 * 1_048_576 * 1024,
  byDay,
  byProject,
  quotaUsage: { projects: PROJECTS, members: 1, messagesLast24h: byDay[DAYS - 1].prompts },
};
service.faults.add({ method: 'GET', path: '/api/orgs/:orgId/stats', status: 200, body: 'json', json: stats });

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The chunk that holds the chart library: the one whose code names its drawing surface.
const assets = join(dist, 'assets');
const chartChunks = readdirSync(assets).filter((f) => f.endsWith('.js') && readFileSync(join(assets, f), 'utf8').includes('recharts-surface'));
const gzipKb = (file) => gzipSync(readFileSync(join(assets, file))).length / 1024;

// What the click waits for: the charts (the three activity areas, a ring slice per
// project, the four sparklines), and then the fleet with every agent.
const DRAWN = `
  const q = (s) => document.querySelectorAll(s).length;
  const charts = q('[data-testid="activity-trends"] .recharts-area-area') === 3
    && q('[data-testid="by-project"] .recharts-pie-sector') === ${PROJECTS}
    && q('[data-testid="sparkline"]') === 4 && q('[data-testid="sparkline"] path') >= 8;
  return { charts, fleet: charts && q('[data-testid="fleet-agent"]') === ${AGENTS} };`;

/**
 * Clicks the element and resolves with the times until the charts, and then the charts
 * and the fleet, are drawn, each measured after the next frame.
 */
const timeClick = (page, selector) =>
  page.evaluate(
    ([sel, script]) =>
      new Promise((done) => {
        const state = new Function(script);
        const t0 = performance.now();
        let charts = null;
        const check = () => {
          const s = state();
          if (s.charts && charts === null) {
            charts = -1;
            requestAnimationFrame(() => (charts = performance.now() - t0));
          }
          if (!s.fleet) return false;
          requestAnimationFrame(() => {
            const all = performance.now() - t0;
            done({ charts: charts > 0 ? charts : all, all });
          });
          return true;
        };
        const obs = new MutationObserver(() => check() && obs.disconnect());
        obs.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
        document.querySelector(sel).click();
        if (check()) obs.disconnect();
      }),
    [selector, DRAWN],
  );

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  await page.addInitScript((url) => {
    window.__VOSTREL_LOCAL_SERVICE__ = url;
  }, service.url);
  await page.goto(`${web.url}/__blank`);
  await page.evaluate(
    ([entries]) => {
      for (const [k, v] of entries) localStorage.setItem(`vostrel:${k}`, JSON.stringify(v));
    },
    [Object.entries({ schema_version: 2, auth: { token: alice.token, userId: alice.id, username: 'alice' } })],
  );
  const firstScreen = new Set();
  page.on('request', (r) => {
    if (r.resourceType() === 'script') firstScreen.add(new URL(r.url()).pathname.replace(/^\/assets\//, ''));
  });
  await page.goto(`${web.url}/app`);
  await page.getByRole('button', { name: projectName(0) }).waitFor({ timeout: 120_000 });
  const firstScripts = [...firstScreen];
  page.removeAllListeners('request');

  await page.locator('nav[aria-label="Projects"] button[title="Settings"]').click();
  const nav = page.getByRole('navigation', { name: 'Settings sections' });
  await nav.getByRole('button', { name: 'General' }).waitFor({ timeout: 120_000 });
  const analytics = 'nav[aria-label="Settings sections"] button:nth-of-type(8)';
  if ((await page.locator(analytics).innerText()) !== 'Analytics') throw new Error('the eighth settings section is not Analytics');
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    times.push(await timeClick(page, analytics));
    await nav.getByRole('button', { name: 'General' }).click();
    await page.locator('[data-section="general"]').waitFor({ timeout: 120_000 });
  }

  const [one, five] = loadavg();
  const inFirst = chartChunks.filter((f) => firstScripts.includes(f));
  const firstKb = firstScripts.reduce((a, f) => a + gzipKb(f), 0);
  const chartKb = chartChunks.reduce((a, f) => a + gzipKb(f), 0);
  console.log(`load average ${one.toFixed(2)} / ${five.toFixed(2)} (1 / 5 min) on ${(await import('node:os')).cpus().length} cores`);
  const what = `operations console with ${DAYS} days of stats, ${PROJECTS} projects and ${AGENTS} agents, "Analytics" clicked to`;
  const line = (label, xs) => `${what} ${label}: median ${median(xs).toFixed(1)} ms, first ${xs[0].toFixed(1)} ms over ${xs.length} runs`;
  console.log(`${line('charts drawn', times.map((t) => t.charts))} (goal < 300 ms)`);
  console.log(line(`charts and all ${AGENTS} fleet cards drawn`, times.map((t) => t.all)));
  console.log(`first screen (signed-in app): ${firstScripts.length} scripts, ${firstKb.toFixed(1)} kB gzip`);
  console.log(
    `chart code (${chartChunks.join(', ') || 'not found'}, ${chartKb.toFixed(1)} kB gzip) in the first screen: ${inFirst.length ? `YES (${inFirst.join(', ')})` : 'no'} (goal: no)`,
  );
} finally {
  await browser.close();
  await service.close();
  await web.close();
}
