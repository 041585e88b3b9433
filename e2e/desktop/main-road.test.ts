// The main road in the real program: a stored message that @mentions the agent
// registered on this machine makes the desktop run it (a fake `claude` on PATH),
// stream its reply onto the project channel and store it with the service.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ServiceClient } from '../fake-service/client.ts';
import type { PublishRecord, RealtimeServer } from '../fake-service/realtime/server.ts';
import { realtimeOf } from '../fake-service/routes/realtime.ts';
import { tasksOf } from '../fake-service/routes/tasks.ts';
import { type FakeService, startFakeService } from '../fake-service/server.ts';
import { launchDesktop, until, type DesktopSession } from './harness.ts';
import { claudeRegistration, claudeTranscript, signedInHome } from './signed-in-home.ts';

const here = dirname(fileURLToPath(import.meta.url));
const fakeBin = resolve(here, '../../tests/fixtures/bin');

let service: FakeService;
let rt: RealtimeServer;
let api: ServiceClient;
let app: DesktopSession;
let work: string;
let people: Record<'alice' | 'bob' | 'carol', { id: string; token: string }>;
let projectId: string;
let channel: string;

const SESSION = '5f0c2b1e-8d1a-4c7e-9b6a-2f3d4e5a6b7c';
const DELTAS = ['The ', 'reply ', 'arrives ', 'in ', 'pieces.'];

function writeFile(name: string, text: string): string {
  const file = join(work, name);
  writeFileSync(file, text);
  return file;
}

beforeAll(async () => {
  // On a free port: the settings file below points the program at it.
  service = await startFakeService({ port: 0 });
  rt = realtimeOf(service);
  api = new ServiceClient(service.url);
  const seeded: any = service.seed({
    users: [{ username: 'alice' }, { username: 'bob' }, { username: 'carol' }],
    projects: [{ name: 'Site', owner: 'alice', members: [{ user: 'bob' }, { user: 'carol' }] }],
  });
  const [alice, bob, carol] = seeded.users;
  people = { alice, bob, carol };
  projectId = seeded.projects[0].id;
  channel = `project:${projectId}`;

  work = mkdtempSync(join(tmpdir(), 'vostrel-main-road-'));
  const projectDir = join(work, 'site');
  mkdirSync(projectDir);
  // Signed in as alice, with one agent registered on this machine and bob trusted.
  const home = signedInHome({
    apiBaseUrl: service.url,
    user: { ...alice, username: 'alice' },
    machineName: 'ci-box',
    // The fallback key, kept in the file until the first start moves it to the keyring.
    anthropicApiKey: 'sk-ant-stored',
    registrations: [claudeRegistration(projectId, 'coder', projectDir, 'Answer briefly.')],
    trust: { [projectId]: [bob.id] },
  });
  // The runner's fake `claude`, whose own sign-in has expired for a prompt marked "[expired]".
  const bin = join(work, 'bin');
  mkdirSync(bin);
  writeFileSync(
    join(bin, 'claude'),
    '#!/usr/bin/env bash\n' +
      'case "$VOSTREL_PROMPT" in *"[expired]"*) export FAKE_TRANSCRIPT="$EXPIRED_TRANSCRIPT" ;; esac\n' +
      `exec ${join(fakeBin, 'claude')} "$@"\n`,
    { mode: 0o755 },
  );
  app = await launchDesktop({
    home,
    env: {
      PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      FAKE_TRANSCRIPT: writeFile('success.jsonl', claudeTranscript(SESSION, DELTAS, 120)),
      EXPIRED_TRANSCRIPT: writeFile('expired.txt', '@@stderr Error: Authentication failed (401): OAuth token has expired. Please run /login.\n@@exit 1\n'),
      FAKE_KEYED_TRANSCRIPT: writeFile('keyed.jsonl', claudeTranscript(SESSION, ['Answer with the stored key'], 0)),
    },
  });
  // The desktop is on the channel once its presence says it hosts the agent.
  await until('the desktop on the project channel', () =>
    rt.presenceOf(channel).some((m) => (m.data as { isAgent?: boolean })?.isAgent === true) || undefined,
  );
}, 180_000);

afterAll(async () => {
  await app?.quit();
  await service?.close();
  for (const dir of [work, app?.home]) if (dir) rmSync(dir, { recursive: true, force: true });
});

function agentId(): Promise<string> {
  return until('the agent registered with the service', async () => {
    const list = await api.get('/api/me/agents', { token: people.alice.token });
    return list.json?.data?.[0]?.id as string | undefined;
  });
}

async function say(who: keyof typeof people, text: string): Promise<string> {
  const id = crypto.randomUUID();
  const res = await api.post(`/api/projects/${projectId}/messages`, { id, text }, { token: people[who].token });
  expect(res.status).toBe(201);
  return id;
}

/** The stored reply to a message, once the desktop has stored it. */
function replyTo(parentId: string) {
  return until(
    `the reply to ${parentId}`,
    () => (service.model.messages.get(projectId) ?? []).find((m) => m.parentMessageId === parentId && m.senderType === 'agent'),
    60_000,
  );
}

const published = (type: string, test: (r: PublishRecord) => boolean = () => true) =>
  rt.publishLog.filter((r) => r.source === 'client' && (r.data as { type?: string })?.type === type && test(r));

describe('the main road', () => {
  it('a message from another client of the same account runs the agent; its reply streams and is stored', async () => {
    const asked = await say('alice', '@coder please explain');
    const reply = await replyTo(asked);
    const id = await agentId();
    expect(reply).toMatchObject({ type: 'response', text: DELTAS.join(''), senderAgentId: id, senderName: 'coder' });

    const typing = published('typing', (r) => (r.data as { responseId?: string }).responseId === reply.id);
    expect(typing).toHaveLength(1);
    expect(typing[0]!.clientId).toBe(people.alice.id);
    const chunks = published('chunk', (r) => (r.data as { messageId?: string }).messageId === reply.id);
    expect(chunks.map((c) => (c.data as { text: string }).text).join('')).toBe(reply.text);
    expect(chunks.length).toBeGreaterThan(1);
    // The batching timer publishes at most every 200 ms; only the run's end flushes at once.
    for (let i = 1; i < chunks.length - 1; i++) expect(chunks[i]!.at - chunks[i - 1]!.at).toBeGreaterThanOrEqual(180);
    expect(typing[0]!.at).toBeLessThanOrEqual(chunks[0]!.at);
  });

  it("a trusted member's message runs the agent; an untrusted member's waits", async () => {
    const untrusted = await say('carol', '@coder do something for me');
    const trusted = await say('bob', '@coder and for me');
    await replyTo(trusted);
    expect((service.model.messages.get(projectId) ?? []).some((m) => m.parentMessageId === untrusted)).toBe(false);
    expect(published('typing').length).toBe(2);
  });

  it('a task assigned to the agent runs and ends completed', async () => {
    const created = await api.post(
      `/api/projects/${projectId}/tasks`,
      { title: 'Write the notes', description: 'Short ones.', priority: 'high', assignedAgentName: 'coder' },
      { token: people.bob.token },
    );
    expect(created.status).toBe(201);
    const taskId = created.json.data.id as string;
    const done = await until(
      'the task to complete',
      () => {
        const t = tasksOf(service.model).get(taskId);
        return t && (t.status === 'completed' || t.status === 'failed') ? t : undefined;
      },
      60_000,
    );
    expect(done.status).toBe('completed');
    const notice = (service.model.messages.get(projectId) ?? []).find((m) => m.text === 'Picking up task [high]: Write the notes');
    expect(notice).toMatchObject({ senderType: 'agent', senderName: 'coder' });
  });

  it('keeps the authentication-fallback note in the stored reply', async () => {
    // The agent's own sign-in has expired for this prompt; the stored key answers.
    const asked = await say('alice', '@coder [expired] once more');
    const reply = await replyTo(asked);
    expect(reply.text).toContain('Answer with the stored key');
    expect(reply.text).toContain('CLI auth expired — using fallback API key.');
    const chunks = published('chunk', (r) => (r.data as { messageId?: string }).messageId === reply.id);
    expect(chunks.map((c) => (c.data as { text: string }).text).join('')).toBe('Answer with the stored key');
  });
});
