#!/usr/bin/env node
// Realtime latency of a streamed reply, through the whole road: a line written by the
// agent (a stand-in `claude` on PATH) → the back end's agent-chunk events → the page's
// 200 ms chunk batching → the project channel of the fake service → another member's
// ably-js client. Prints the median and p99 over the deltas and checks that the text
// arrives whole and in order.
//
//   VOSTREL_BUILD_DIR=build/test node bench/realtime-latency.mjs [deltas=200] [gapMs=20]
//
// Needs the program built with -DVOSTREL_AUTOMATION=ON and the local profile (the
// page talks to the fake service on a free port named in its settings file), Xvfb and WebKitWebDriver.
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { register } from 'tsx/esm/api';

const deltas = Number(process.argv[2] ?? 200);
const gapMs = Number(process.argv[3] ?? 20);
const goalMedianMs = 250;

// The fake service and the desktop harness are TypeScript, loaded as one module graph.
register();
const { startFakeService } = await import('../e2e/fake-service/server.ts');
const { realtimeOf } = await import('../e2e/fake-service/routes/realtime.ts');
const { ablyForService } = await import('../e2e/fake-service/realtime/client.ts');
const { launchDesktop, until } = await import('../e2e/desktop/harness.ts');
const { signedInHome, claudeRegistration } = await import('../e2e/desktop/signed-in-home.ts');

const work = mkdtempSync(join(tmpdir(), 'vostrel-rt-bench-'));
const bin = join(work, 'bin');
mkdirSync(bin);
mkdirSync(join(work, 'site'));
// Each delta carries its index and the moment the agent wrote it (ms since the epoch).
writeFileSync(
  join(bin, 'claude'),
  `#!/usr/bin/env bash
printf '%s\\n' '{"type":"system","subtype":"init","session_id":"bench-session"}'
for i in $(seq 1 ${deltas}); do
  printf '{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"%d@%s;"}},"session_id":"bench-session"}\\n' "$i" "$(date +%s%3N)"
  sleep ${(gapMs / 1000).toFixed(3)}
done
printf '%s\\n' '{"type":"result","subtype":"success","is_error":false,"result":"","session_id":"bench-session"}'
`,
);
chmodSync(join(bin, 'claude'), 0o755);

const service = await startFakeService({ port: 0 });
let app;
const members = [];
try {
  const seeded = service.seed({
    users: [{ username: 'alice' }, { username: 'bob' }],
    projects: [{ name: 'Bench', owner: 'alice', members: [{ user: 'bob' }] }],
  });
  const [alice, bob] = seeded.users;
  const projectId = seeded.projects[0].id;
  const channel = `project:${projectId}`;
  const home = signedInHome({
    apiBaseUrl: service.url,
    user: { ...alice, username: 'alice' },
    machineName: 'bench',
    registrations: [claudeRegistration(projectId, 'coder', join(work, 'site'))],
  });

  // The other member's client, attached before anything is said.
  const rt = ablyForService(service.url, bob.id, bob.token);
  members.push(rt);
  const ch = rt.channels.get(channel);
  const arrivals = [];
  let text = '';
  let finished;
  const done = new Promise((resolve) => (finished = resolve));
  await ch.subscribe('message', (m) => {
    const d = m.data ?? {};
    if (d.type === 'chunk') {
      const at = Date.now();
      text += d.text;
      for (const token of d.text.split(';')) {
        const match = /^(\d+)@(\d+)$/.exec(token);
        if (match) arrivals.push({ i: Number(match[1]), latency: at - Number(match[2]) });
      }
    }
    if (d.type === 'response' || d.type === 'error') finished(d);
  });

  app = await launchDesktop({ home, env: { PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}` } });
  const rts = realtimeOf(service);
  await until('the desktop on the channel', () => rts.presenceOf(channel).some((p) => p.data?.isAgent === true) || undefined, 60_000);

  const started = Date.now();
  const asked = await fetch(`${service.url}/api/projects/${projectId}/messages`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${alice.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ id: crypto.randomUUID(), text: '@coder stream for the benchmark' }),
  });
  if (asked.status !== 201) throw new Error(`posting the mention failed: ${asked.status}`);
  const reply = await done;
  const wall = Date.now() - started;

  const expected = Array.from({ length: deltas }, (_, k) => k + 1);
  const order = arrivals.map((a) => a.i);
  const lost = expected.filter((i) => !order.includes(i)).length;
  const reordered = order.some((i, k) => k > 0 && i < order[k - 1]);
  const storedWhole = reply.type === 'response' && reply.text === text;
  const sorted = arrivals.map((a) => a.latency).sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const median = pick(0.5);
  console.log(`realtime-latency: ${arrivals.length} deltas, ${gapMs} ms apart, ${wall} ms from the mention to the stored reply`);
  console.log(`  median ${median} ms   p99 ${pick(0.99)} ms   min ${sorted[0]} ms   max ${sorted.at(-1)} ms`);
  console.log(`  lost ${lost}   reordered ${reordered ? 'yes' : 'no'}   stored reply equals streamed text: ${storedWhole ? 'yes' : 'no'}`);
  console.log(`  goal: median < ${goalMedianMs} ms, nothing lost or reordered — ${median < goalMedianMs && !lost && !reordered && storedWhole ? 'met' : 'NOT met'}`);
} finally {
  for (const m of members) m.close();
  await app?.quit().catch(() => undefined);
  await service.close();
  rmSync(work, { recursive: true, force: true });
  if (app?.home) rmSync(app.home, { recursive: true, force: true });
}
