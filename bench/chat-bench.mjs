#!/usr/bin/env node
// Chat responsiveness in Debian's chromium against the fake service: a project whose
// stored history holds 10,000 messages is opened, then a 2,000-delta reply streams in
// over the realtime channel. Prints
//   - time from picking the project to the first render of its history,
//   - frames per second while the reply streams,
//   - the main thread's longest task over the whole run.
// Goals: first render < 300 ms, 60 fps while streaming, no task > 50 ms.
// Deltas are sent every --interval ms (default 5: twice the pace of a fast model's
// tokens); --interval 0 sends them back to back as fast as the socket takes them.
//   node bench/chat-bench.mjs [--messages N] [--deltas N] [--interval MS]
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
const MESSAGES = opt('--messages', 10_000);
const DELTAS = opt('--deltas', 2_000);
const INTERVAL = opt('--interval', 5);

const { startFakeService } = await import(join(repo, 'e2e/fake-service/server.ts'));
const { startStaticServer } = await import(join(repo, 'e2e/fake-service/static.ts'));
const { ablyForService } = await import(join(repo, 'e2e/fake-service/realtime/client.ts'));

const web = await startStaticServer({ root: join(repo, 'frontend/dist'), port: 0 });
const service = await startFakeService({ port: 0, webOrigin: web.url });
const seeded = service.seed({
  users: [{ username: 'alice' }, { username: 'bob' }],
  projects: [{ name: 'Bench', owner: 'alice', members: [{ user: 'alice', role: 'admin' }, { user: 'bob' }] }],
});
const [alice, bob] = seeded.users;
const projectId = seeded.projects[0].id;

const start = Date.UTC(2026, 0, 1);
const history = Array.from({ length: MESSAGES }, (_, i) => ({
  id: `h-${i}`,
  conversationId: projectId,
  sender: i % 3 === 0 ? 'me' : 'them',
  senderName: i % 3 === 0 ? 'alice' : 'coder',
  text: i % 10 === 0 ? `Message ${i}\n\`\`\`ts\nconst value${i} = ${i};\n\`\`\`` : `Message ${i}: ${'lorem ipsum '.repeat(1 + (i % 8))}`,
  timestamp: new Date(start + i * 1000).toISOString(),
  status: 'done',
}));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const member = ablyForService(service.url, bob.id, bob.token);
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
    [Object.entries({ schema_version: 2, auth: { token: alice.token, userId: alice.id, username: 'alice' }, chat_messages: { [projectId]: history } })],
  );
  await page.goto(`${web.url}/app`);
  await page.getByRole('button', { name: 'Bench' }).waitFor();
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
  });

  const firstRender = await page.evaluate(
    (last) =>
      new Promise((done) => {
        const t0 = performance.now();
        const seen = () => document.querySelector(`[data-message-id="${last}"]`);
        const obs = new MutationObserver(() => {
          if (!seen()) return;
          obs.disconnect();
          requestAnimationFrame(() => done(performance.now() - t0));
        });
        obs.observe(document.body, { childList: true, subtree: true });
        [...document.querySelectorAll('[data-testid="project-entry"]')].find((b) => b.textContent.includes('Bench')).click();
      }),
    `h-${MESSAGES - 1}`,
  );

  const channel = member.channels.get(`project:${projectId}`);
  await channel.attach();
  const replyId = crypto.randomUUID();
  // Frames are counted in the page between the first and the last delta appearing on screen.
  const seen = page.evaluate(
    ([id, lastWord]) =>
      new Promise((done) => {
        const frames = [];
        let first = 0;
        const tick = (ts) => {
          const text = document.querySelector(`[data-message-id="${id}"]`)?.textContent ?? '';
          if (!first && text.includes('word0 ')) first = ts;
          if (first) frames.push(ts);
          if (text.includes(lastWord)) done({ frames, longest: window.__longest });
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    [replyId, `word${DELTAS - 1} `],
  );
  await channel.publish('message', { type: 'typing', from: bob.id, fromUsername: 'coder', projectId, text: '', messageId: crypto.randomUUID(), responseId: replyId, agentName: 'coder' });
  const began = performance.now();
  for (let i = 0; i < DELTAS; i++) {
    const due = began + i * INTERVAL;
    if (performance.now() < due) await new Promise((r) => setTimeout(r, due - performance.now()));
    await channel.publish('message', { type: 'chunk', from: bob.id, fromUsername: 'coder', projectId, text: `word${i} `, messageId: replyId, agentName: 'coder' });
  }
  const { frames, longest } = await seen;
  const span = frames[frames.length - 1] - frames[0];
  let worstFrame = 0;
  for (let i = 1; i < frames.length; i++) worstFrame = Math.max(worstFrame, frames[i] - frames[i - 1]);

  console.log(`history of ${MESSAGES} messages: first render ${firstRender.toFixed(1)} ms (goal < 300 ms)`);
  console.log(
    `streaming ${DELTAS} deltas ${INTERVAL > 0 ? `every ${INTERVAL} ms` : 'back to back'}, on screen over ${(span / 1000).toFixed(2)} s: ${(((frames.length - 1) * 1000) / span).toFixed(1)} fps, longest frame ${worstFrame.toFixed(1)} ms (goal 60 fps)`,
  );
  // The browser reports only tasks over 50 ms.
  console.log(`longest main-thread task: ${longest > 0 ? `${longest.toFixed(1)} ms` : 'none over 50 ms'} (goal <= 50 ms)`);
} finally {
  member.close();
  await browser.close();
  await service.close();
  await web.close();
}
