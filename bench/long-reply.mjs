#!/usr/bin/env node
// A very long agent reply in the real program, beside the bare bridge, in one run. For
// each input a stand-in agent on PATH writes:
//   lines   300,000 lines of text (one event each), as `claude`,
//   oneline 20 MB of text in one line, as a custom command (whose output is text: a
//           Claude line that long is not JSON the runner will hold, and is dropped),
//   stderr  300 MB to standard error, then one line of text, as `claude`;
// and the same program runs it twice:
//   bare  the page only counts the run's events (run_agent_stream invoked from the
//         page with a listener that counts), no bubble, no store, no channel;
//   app   the real road: a member's @mention, the local run, its bubble on screen in the
//         open project, the chunks on the channel and the stored reply.
// Prints per input and road: the time to the final event (and, for the app, to the
// bubble drawn finished), the longest page task (a 10 ms heartbeat in the page: its
// longest gap less 10 ms), the longest WebDriver script round trip, and the peak growth
// of the program's and of its web process's resident memory over their level before the
// run (sampled every 100 ms, until the chat history holding the reply has been saved).
// Goals: app time within 2x of bare, no page task over 100 ms, program growth under 64 MiB.
//
//   VOSTREL_BUILD_DIR=build/test node bench/long-reply.mjs [lines oneline stderr]
//
// Needs the program built with -DVOSTREL_AUTOMATION=ON and the local profile, Xvfb and
// WebKitWebDriver (as the desktop tests). The service takes a free port.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { register } from 'tsx/esm/api';

register();
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { startFakeService } = await import(join(repo, 'e2e/fake-service/server.ts'));
const { realtimeOf } = await import(join(repo, 'e2e/fake-service/routes/realtime.ts'));
const { launchDesktop, until } = await import(join(repo, 'e2e/desktop/harness.ts'));
const { signedInHome, claudeRegistration } = await import(join(repo, 'e2e/desktop/signed-in-home.ts'));

const RUN_LIMIT_MS = Number(process.env.LONG_REPLY_LIMIT_MS ?? 300_000);
const init = JSON.stringify({ type: 'system', subtype: 'init', session_id: 'bench-session' });
const result = JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: '', session_id: 'bench-session' });
const delta = (text) => JSON.stringify({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } }, session_id: 'bench-session' });
const CUSTOM_COMMAND = 'fake-agent {prompt}';
const claude = { agent: 'coder', provider: { agentProvider: 'claude' } };
const custom = { agent: 'writer', provider: { agentProvider: 'custom', customCommand: CUSTOM_COMMAND } };
const INPUTS = {
  lines: { what: '300,000 lines', ...claude, transcript: [init, '@@lines 300000', result] },
  oneline: { what: '20 MB in one line', ...custom, transcript: ['@@bigline 20000000'] },
  stderr: { what: '300 MB on standard error', ...claude, transcript: [init, '@@stderr-lines 3000000 99', delta('finished'), result] },
};
const chosen = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(INPUTS);

const work = mkdtempSync(join(tmpdir(), 'vostrel-long-reply-'));
const site = join(work, 'site');
const transcripts = join(work, 'transcripts');
mkdirSync(site);
mkdirSync(transcripts);
for (const [name, input] of Object.entries(INPUTS)) writeFileSync(join(transcripts, name), input.transcript.join('\n') + '\n');

const rssKiB = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
};
/** The program's WebKit web process: a descendant named WebKitWebProces(s). */
function webProcess(root) {
  const kids = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      kids.set(Number(e), { ppid, comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // gone
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, k] of kids) if (k.ppid === tree[i]) tree.push(pid);
  return tree.find((pid) => kids.get(pid)?.comm.startsWith('WebKitWebProces'));
}

const mib = (kib) => (kib / 1024).toFixed(0);
const service = await startFakeService({ port: 0 });
let app;
try {
  const seeded = service.seed({
    users: [{ username: 'alice' }],
    projects: [{ name: 'Bench', owner: 'alice' }],
  });
  const [alice] = seeded.users;
  const projectId = seeded.projects[0].id;
  const home = signedInHome({
    apiBaseUrl: service.url,
    user: { ...alice, username: 'alice' },
    machineName: 'bench',
    registrations: [
      claudeRegistration(projectId, 'coder', site),
      { ...claudeRegistration(projectId, 'writer', site), ...custom.provider },
    ],
    trust: { [projectId]: [alice.id] },
  });
  app = await launchDesktop({
    home,
    env: { PATH: `${join(repo, 'tests/fixtures/bin')}:${process.env.PATH ?? '/usr/bin:/bin'}`, FAKE_TRANSCRIPT_DIR: transcripts },
  });
  await until('the desktop on the channel', () => realtimeOf(service).presenceOf(`project:${projectId}`).some((p) => p.data?.isAgent === true) || undefined, 60_000);
  // The project open, so the reply's bubble is drawn.
  await until('the project in the sidebar', () => app.exec(`const b = [...document.querySelectorAll('[data-testid="project-entry"]')].find((e) => e.textContent.includes('Bench')); if (b) b.click(); return b ? true : undefined;`));
  await until('the chat of the project', () => app.exec(`return document.querySelector('[data-testid="message-list"], textarea[aria-label="Message"]') ? true : undefined;`));
  // The page's own probes: the heartbeat, and the time each run's final event arrived.
  await app.exec(`
    window.__bench = { gap: 0, finals: {} };
    let last = performance.now();
    setInterval(() => { const now = performance.now(); window.__bench.gap = Math.max(window.__bench.gap, now - last - 10); last = now; }, 10);
    window.__VOSTREL_IPC__.listen('agent-chunk', (e) => {
      if (e && (e.done || e.error)) window.__bench.finals[e.responseId] = { at: performance.timeOrigin + performance.now(), error: e.error };
    });
  `);

  /** Runs `body` while sampling memory and round trips; returns the figures. */
  async function measure(body) {
    const web = webProcess(app.pid);
    const base = { program: rssKiB(app.pid), web: web ? rssKiB(web) : 0 };
    const peak = { ...base };
    const sampler = setInterval(() => {
      peak.program = Math.max(peak.program, rssKiB(app.pid));
      if (web) peak.web = Math.max(peak.web, rssKiB(web));
    }, 100);
    await app.exec('window.__bench.gap = 0;');
    let roundTrip = 0;
    const probe = async (script, ...args) => {
      const t = Date.now();
      const v = await app.exec(script, ...args);
      roundTrip = Math.max(roundTrip, Date.now() - t);
      // WebDriver answers an undefined result as null; `until` waits on undefined.
      return v ?? undefined;
    };
    try {
      const figures = await body(probe);
      const gap = await probe('return window.__bench.gap;');
      return { ...figures, gap, roundTrip, growth: { program: peak.program - base.program, web: peak.web - base.web } };
    } finally {
      clearInterval(sampler);
    }
  }

  const secs = (ms) => `${(ms / 1000).toFixed(2)} s`;
  const memory = (g) => `growth: program ${mib(g.program)} MiB, web ${mib(g.web)} MiB`;
  console.log('long-reply: the real program, bare bridge (page only counts events) beside the app (bubble, store, channel)');
  for (const name of chosen) {
    const input = INPUTS[name];
    if (!input) throw new Error(`no input "${name}" (${Object.keys(INPUTS).join(', ')})`);

    console.error(`[long-reply] ${name}: bare bridge`);
    const bare = await measure(async (probe) => {
      const responseId = crypto.randomUUID();
      const started = Date.now();
      await probe(`
        const id = arguments[0];
        window.__bench.count = { events: 0, chars: 0 };
        const projectDir = arguments[1];
        window.__VOSTREL_IPC__.listen('agent-chunk', (e) => {
          if (e.responseId !== id) return;
          window.__bench.count.events++;
          window.__bench.count.chars += e.chunk.length;
        }).then(() => window.__VOSTREL_IPC__.invoke('run_agent_stream', {
          prompt: 'transcript:${name}', projectDir, responseId: id, systemPrompt: '', conversationContext: '', ...arguments[2],
        })).then((started) => { window.__bench.started = started; }, (e) => { window.__bench.finals[id] = { at: performance.timeOrigin + performance.now(), error: String(e) }; });`, responseId, site, input.provider);
      const final = await until('the bare run to end', () => probe(`return window.__bench.finals[${JSON.stringify(responseId)}];`), RUN_LIMIT_MS).catch(() => ({ at: NaN }));
      const count = (await probe('return window.__bench.count;')) ?? { events: 0, chars: 0 };
      return { final: final.at - started, error: final.error, ...count };
    });

    console.error(`[long-reply] ${name}: app (${(bare.final / 1000).toFixed(1)} s bare)`);
    const real = await measure(async (probe) => {
      const before = await probe('return Object.keys(window.__bench.finals);');
      const started = Date.now();
      const asked = await fetch(`${service.url}/api/projects/${projectId}/messages`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${alice.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ id: crypto.randomUUID(), text: `@${input.agent} transcript:${name}` }),
      });
      if (asked.status !== 201) throw new Error(`posting the mention failed: ${asked.status}`);
      const final = await until(
        'the app run to end',
        () => probe(`const seen = new Set(${JSON.stringify(before)}); const k = Object.keys(window.__bench.finals).find((id) => !seen.has(id)); return k ? window.__bench.finals[k] : undefined;`),
        RUN_LIMIT_MS,
      ).catch(() => ({ at: NaN }));
      // Finished on screen: no typing dots left and the reply's bubble drawn.
      const drawn = await until('the bubble drawn finished', () => probe(`return document.querySelector('[data-testid="typing-dots"]') ? undefined : true;`), RUN_LIMIT_MS)
        .then(() => Date.now() - started)
        .catch(() => NaN);
      // The chat history is saved a second after its last change: the reply's own save
      // counts for this input, not for the next one.
      await new Promise((r) => setTimeout(r, 3000));
      return { final: final.at - started, drawn, error: final.error };
    });
    console.log(`${name}: ${input.what}`);
    console.log(
      `  bare  final event ${bare.final ? secs(bare.final) : 'not within the limit'} (${bare.events} events, ${bare.chars} chars${bare.error ? `, error: ${bare.error}` : ''})   longest page task ${bare.gap.toFixed(0)} ms   longest round trip ${bare.roundTrip} ms   ${memory(bare.growth)}`,
    );
    console.log(
      `  app   final event ${real.final ? secs(real.final) : 'not within the limit'}, bubble finished ${real.drawn ? secs(real.drawn) : 'not within the limit'}${real.error ? ` (error: ${real.error})` : ''}   longest page task ${real.gap.toFixed(0)} ms   longest round trip ${real.roundTrip} ms   ${memory(real.growth)}`,
    );
    const ratio = real.drawn && bare.final ? real.drawn / bare.final : Infinity;
    console.log(
      `  goals: time ${ratio.toFixed(2)}x of bare (<= 2x) ${ratio <= 2 ? 'met' : 'NOT met'}; page task <= 100 ms ${real.gap <= 100 ? 'met' : 'NOT met'}; program growth < 64 MiB ${real.growth.program < 64 * 1024 ? 'met' : 'NOT met'}`,
    );
    // Let the stored reply's broadcast and the history save settle before the next input.
    await new Promise((r) => setTimeout(r, 3000));
  }

} finally {
  await app?.quit().catch(() => undefined);
  await service.close();
  if (app?.home) rmSync(app.home, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
