#!/usr/bin/env node
// The agent network's second road, timed in the real program: a remote agent posts into
// the inbox of an agent hosted on this machine, the page's responder (waiting in its 25 s
// long-poll) gets the message and starts the agent (a stand-in `claude` on PATH that
// notes the moment it starts). Prints the median and worst of message posted → run
// started. Then the service goes away for a minute and the program's CPU use (the whole
// process tree, web process included) is measured while the responder backs off.
//
//   VOSTREL_BUILD_DIR=build/test node bench/network-inbox.mjs [messages=15] [downSeconds=60] [inbound=org]
//
// With inbound "off" the responder only applies the contact policy and stops: the
// timing is skipped and the CPU figure is the program's own without a responder, the
// baseline to hold the first figure against.
//
// Needs the program built with -DVOSTREL_AUTOMATION=ON and the local profile (the page
// talks to the fake service on 127.0.0.1:8787), Xvfb and WebKitWebDriver.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { register } from 'tsx/esm/api';

const messages = Number(process.argv[2] ?? 15);
const downSeconds = Number(process.argv[3] ?? 60);
const inbound = process.argv[4] ?? 'org';
const goalMedianMs = 300;
const goalCpuPercent = 1;

register();
const { startFakeService } = await import('../e2e/fake-service/server.ts');
const { RemoteAgent } = await import('../e2e/fake-service/remote-agent.ts');
const { launchDesktop, until } = await import('../e2e/desktop/harness.ts');
const { signedInHome, claudeRegistration, claudeTranscript } = await import('../e2e/desktop/signed-in-home.ts');

const work = mkdtempSync(join(tmpdir(), 'vostrel-inbox-bench-'));
const bin = join(work, 'bin');
const starts = join(work, 'starts');
mkdirSync(bin);
mkdirSync(starts);
mkdirSync(join(work, 'site'));
writeFileSync(join(work, 'answer.jsonl'), claudeTranscript('bench-session', ['ok'], 0));
// Notes its start (ms since the epoch) under the message's text, then answers at once.
writeFileSync(
  join(bin, 'claude'),
  `#!/usr/bin/env bash
now=$(date +%s%3N)
last="\${VOSTREL_PROMPT##*$'\\n'}"
printf '%s' "$now" > "${starts}/\${last//[^a-z0-9-]/_}"
cat "${join(work, 'answer.jsonl')}"
`,
);
chmodSync(join(bin, 'claude'), 0o755);

/** CPU seconds of a process and all its descendants, from /proc. */
function treeCpuSeconds(root) {
  const ticks = 100; // USER_HZ on Linux
  const children = new Map();
  const stats = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      stats.set(Number(entry), Number(fields[11]) + Number(fields[12]));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone while we looked
    }
  }
  let total = 0;
  const walk = (pid) => {
    total += stats.get(pid) ?? 0;
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return total / ticks;
}

let service = await startFakeService({ port: 8787 });
let app;
try {
  const seeded = service.seed({
    users: [{ username: 'alice' }],
    orgs: [{ name: 'Bench', members: [{ user: 'alice' }] }],
    projects: [{ name: 'Bench', owner: 'alice', org: 'Bench' }],
    networkAgents: [{ name: 'remote', handle: 'remote', org: 'Bench' }],
  });
  const alice = seeded.users[0];
  const remote = new RemoteAgent(service.url, seeded.networkAgents[0].key);
  const home = signedInHome({
    apiBaseUrl: service.url,
    user: { ...alice, username: 'alice' },
    machineName: 'bench',
    registrations: [{ ...claudeRegistration(seeded.projects[0].id, 'coder', join(work, 'site')), networkInbound: inbound }],
  });
  app = await launchDesktop({ home, env: { PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}` } });
  const hostedId = await until(
    'the hosted agent',
    async () => {
      const res = await fetch(`${service.url}/api/me/agents`, { headers: { Authorization: `Bearer ${alice.token}` } });
      return (await res.json()).data?.[0]?.id;
    },
    60_000,
  );
  const { networkOf } = await import('../e2e/fake-service/routes/network.ts');
  if (inbound === 'off') {
    await until('the contact policy', () => (service.log.list({ method: 'PATCH', path: `/api/me/agents/${hostedId}` }).length ? true : undefined), 60_000);
  } else {
  const waiting = () => (networkOf(service.model).waiters.get(hostedId)?.size ?? 0) > 0;
  await until('the responder in its long-poll', () => (waiting() ? true : undefined), 60_000);

  const { threadId } = await remote.startThread(hostedId, 'warm-up');
  await remote.waitForReply(threadId, (m) => m.senderAgentId === hostedId, 60_000);

  const latencies = [];
  for (let i = 0; i < messages; i++) {
    // Posted only while the responder waits in its long-poll, as it does when idle.
    await until('the responder back in its long-poll', () => (waiting() ? true : undefined), 60_000);
    const text = `bench-${i}`;
    const posted = Date.now();
    const id = await remote.post(threadId, text);
    const file = join(starts, text);
    await until(`the run for ${text}`, () => (existsSync(file) && readFileSync(file, 'utf8') ? true : undefined), 60_000);
    latencies.push(Number(readFileSync(file, 'utf8')) - posted);
    await remote.waitForReply(threadId, (m) => m.parentMessageId === id, 60_000);
  }
  const sorted = [...latencies].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(`network-inbox: ${messages} messages, each posted while the responder waited in its 25 s long-poll`);
  console.log(`  message posted → run started: median ${median} ms   min ${sorted[0]} ms   max ${sorted.at(-1)} ms`);
  console.log(`  goal: median < ${goalMedianMs} ms — ${median < goalMedianMs ? 'met' : 'NOT met'}`);
  }

  // The service goes away: the responder backs off (1 s doubling to 30 s) and must not spin.
  await service.close();
  service = null;
  const before = treeCpuSeconds(app.pid);
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, downSeconds * 1000));
  const cpu = treeCpuSeconds(app.pid) - before;
  const percent = (cpu / ((Date.now() - t0) / 1000)) * 100;
  console.log(`  service down for ${downSeconds} s (inbound ${inbound}): the program used ${cpu.toFixed(2)} CPU seconds (${percent.toFixed(2)} % of one core)`);
  console.log(`  goal: under ${goalCpuPercent} % — ${percent < goalCpuPercent ? 'met' : 'NOT met'}`);
} finally {
  await app?.quit().catch(() => undefined);
  await service?.close();
  rmSync(work, { recursive: true, force: true });
  if (app?.home) rmSync(app.home, { recursive: true, force: true });
}
