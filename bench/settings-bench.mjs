#!/usr/bin/env node
// Settings responsiveness in Debian's chromium against the fake service. Prints the
// median (and the first, cold, figure) of
//   - opening the settings pane from the chat: the click on the sidebar's Settings
//     button to the General section drawn,
//   - opening the projects section of a user with 200 projects: the click on
//     "Projects" to every project card drawn.
// Goal: median < 100 ms each. The figures sit beside the chat benchmark's
// (node bench/chat-bench.mjs) in the README.
//   node bench/settings-bench.mjs [--projects N] [--runs N]
// Needs the local-profile web build (VOSTREL_PROFILE=local npm run build -w frontend);
// the service and the web build take free ports.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { register } from 'tsx/esm/api';
import { chromium } from 'playwright-core';

register();
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const opt = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : fallback);
const PROJECTS = opt('--projects', 200);
const RUNS = opt('--runs', 15);

const { startFakeService } = await import(join(repo, 'e2e/fake-service/server.ts'));
const { startStaticServer } = await import(join(repo, 'e2e/fake-service/static.ts'));

const web = await startStaticServer({ root: join(repo, 'frontend/dist'), port: 0 });
const service = await startFakeService({ port: 0, webOrigin: web.url });
const seeded = service.seed({
  users: [{ username: 'alice' }, { username: 'bob' }],
  projects: Array.from({ length: PROJECTS }, (_, i) => ({
    name: `Project ${String(i).padStart(3, '0')}`,
    description: `Workspace number ${i}`,
    owner: i % 2 ? 'alice' : 'bob',
    members: [{ user: i % 2 ? 'bob' : 'alice' }],
  })),
});
const [alice] = seeded.users;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** Clicks the element and resolves with the time until `drawn()` holds, measured after the next frame. */
const timeClick = (page, selector, drawnScript) =>
  page.evaluate(
    ([sel, drawn]) =>
      new Promise((done) => {
        const isDrawn = new Function(drawn);
        const t0 = performance.now();
        const check = () => {
          if (!isDrawn()) return false;
          requestAnimationFrame(() => done(performance.now() - t0));
          return true;
        };
        const obs = new MutationObserver(() => check() && obs.disconnect());
        obs.observe(document.body, { childList: true, subtree: true, characterData: true });
        document.querySelector(sel).click();
        if (check()) obs.disconnect();
      }),
    [selector, drawnScript],
  );

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  // The local build takes the service's address from the page before it starts.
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
  await page.goto(`${web.url}/app`);
  await page.getByRole('button', { name: 'Project 000' }).click();
  await page.getByRole('textbox', { name: 'Message' }).waitFor({ timeout: 120_000 });

  const general = 'return !!document.querySelector(\'[data-section="general"] h2\')';
  const opening = [];
  for (let i = 0; i < RUNS; i++) {
    opening.push(await timeClick(page, 'nav[aria-label="Projects"] button[title="Settings"]', general));
    await page.keyboard.press('Escape');
    await page.getByRole('textbox', { name: 'Message' }).waitFor({ timeout: 120_000 });
  }

  await page.locator('nav[aria-label="Projects"] button[title="Settings"]').click();
  const nav = page.getByRole('navigation', { name: 'Settings sections' });
  await nav.getByRole('button', { name: 'General' }).waitFor({ timeout: 120_000 });
  const allCards = `return document.querySelectorAll('[data-testid="project-card"]').length === ${PROJECTS}`;
  const projects = [];
  for (let i = 0; i < RUNS; i++) {
    projects.push(await timeClick(page, 'nav[aria-label="Settings sections"] button:nth-of-type(3)', allCards));
    await nav.getByRole('button', { name: 'General' }).click();
    await page.locator('[data-section="general"]').waitFor({ timeout: 120_000 });
  }

  const line = (what, xs) => `${what}: median ${median(xs).toFixed(1)} ms, first ${xs[0].toFixed(1)} ms over ${xs.length} runs (goal < 100 ms)`;
  console.log(line('settings pane from the chat to the General section drawn', opening));
  console.log(line(`projects section with ${PROJECTS} projects drawn`, projects));
} finally {
  await browser.close();
  await service.close();
  await web.close();
}
