// The agent-facing API reference (site/llms-full.txt) against the clients that speak
// the same endpoints: each client call goes to a real server on 127.0.0.1, and what
// it sent (body members, query parameters) and what it reads from the answer must be
// what the reference's entry for that method and path names.
import { readFileSync } from 'node:fs';
import type { ServerResponse } from 'node:http';
import path from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { json, startServer, type Recorded, type TestServer } from '@/test/server';
import { useAuthStore } from '@/features/auth';
import { fetchMessages, persistMessage } from '@/features/chat';
import { createBan, liftBan, listBans, setMessageStatus} from '@/features/moderation';
import { useOrgStore } from '@/features/orgs';
import { addMember, heartbeat, renameProject, updateBoardSettings } from '@/features/projects';
import { useSettingsStore } from '@/features/settings';
import { createTask, deleteTask, listTasks, updateTask } from '@/features/tasks';
import { fetchClientKeys, reportUsage, updateClientKeys } from '@/features/agents';
import { requestRealtimeToken } from '@/realtime/client';

interface Entry {
  method: string;
  path: string;
  matches: RegExp;
  /** Members named in the body, with whether each may be left out. */
  body: Map<string, boolean>;
  query: Set<string>;
  answer: string;
}

const REFERENCE = readFileSync(path.resolve(__dirname, '../site/llms-full.txt'), 'utf8');

/** The members a body description names: `{"a", "b"?}` (nested too), or "any of a, b, c" (all optional). */
function bodyMembers(text: string): Map<string, boolean> {
  const out = new Map<string, boolean>();
  const anyOf = /^any of ([^.]*)/.exec(text);
  if (anyOf) {
    for (const name of anyOf[1]!.split(/,|\band\b/)) {
      const word = /[A-Za-z]+/.exec(name)?.[0];
      if (word) out.set(word, true);
    }
    return out;
  }
  for (const m of text.matchAll(/"([A-Za-z]+)"(\?)?/g)) out.set(m[1]!, m[2] === '?');
  return out;
}

function parseReference(text: string): Entry[] {
  const entries: Entry[] = [];
  for (const line of text.split('\n')) {
    const m = /^(GET|POST|PUT|PATCH|DELETE) (\/\S+) — (.*)$/.exec(line);
    if (!m) continue;
    const [, method, p, rest] = m;
    const segment = (label: string) => {
      const at = rest!.indexOf(`${label}: `);
      if (at < 0) return '';
      const tail = rest!.slice(at + label.length + 2);
      const end = tail.search(/\. (Body|Query|Answer): /);
      return end < 0 ? tail : tail.slice(0, end);
    };
    const query = new Set(
      segment('Query')
        .replace(/\([^)]*\)/g, '')
        .split(',')
        .map((q) => q.trim().replace(/\?$/, ''))
        .filter(Boolean),
    );
    const pattern = p!.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\\?\{[^}]+\\?\}|\{[^}]+\}/g, '[^/]+');
    entries.push({ method: method!, path: p!, matches: new RegExp(`^${pattern}$`), body: bodyMembers(segment('Body')), query, answer: segment('Answer') });
  }
  return entries;
}

/** Every member name of a JSON value, nested objects and arrays included. */
function memberNames(value: unknown, into = new Set<string>()): Set<string> {
  if (Array.isArray(value)) for (const v of value) memberNames(v, into);
  else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      into.add(k);
      memberNames(v, into);
    }
  }
  return into;
}

interface Case {
  name: string;
  /** Makes the client's request; the session names the server at `base`. */
  call: (base: string) => Promise<unknown>;
  /** The service's answer to it. */
  answer?: unknown;
  /** Members of the answer that the client reads, each of which the entry's answer names. */
  reads?: string[];
  /** Checks what the client made of the answer (that it really reads `reads`). */
  then?: (result: unknown) => void;
}

const TOKEN = 'session-token';
const P = 'p1';
const TASK = { id: 't1', projectId: P, title: 'Ship', status: 'submitted' };
const USAGE = {
  provider: 'claude',
  model: 'claude-sonnet-4-5',
  agentId: 'a1',
  agentName: 'coder',
  agentMachine: 'desk',
  eventType: 'response',
  inputTokens: 10,
  outputTokens: 20,
  costCents: 3,
  responseId: 'r1',
};

const CASES: Case[] = [
  {
    name: 'reading the client keys',
    call: () => fetchClientKeys(P),
    answer: { data: { credentials: { anthropic: 'sk-ant-client', openai: '' } } },
    reads: ['credentials', 'anthropic', 'openai', 'google', 'custom'],
    then: (keys) => expect(keys).toEqual({ anthropic: 'sk-ant-client' }),
  },
  {
    name: 'changing the client keys',
    call: () => updateClientKeys(P, { anthropic: 'sk-ant-new', openai: null, google: 'g', custom: 'c' }),
    answer: { data: { updated: ['anthropic', 'openai'] } },
    reads: ['updated'],
  },
  { name: 'reporting usage', call: async () => reportUsage(P, [USAGE, { ...USAGE, responseId: 'r2' }]) },
  { name: 'listing tasks', call: () => listTasks(P), answer: { data: [TASK], meta: { hasMore: false, cursor: null } } },
  {
    name: 'creating a task',
    call: () =>
      createTask(P, {
        title: 'Ship',
        description: 'the release',
        priority: 'high',
        assignedAgentName: 'coder',
        assignedAgentId: 'a1',
        sourceMessageId: 'm1',
        parentTaskId: 't0',
        createdByType: 'agent',
        createdByName: 'coder',
        createdByAgentId: 'a1',
      }),
    answer: { data: TASK },
  },
  {
    name: 'changing a task',
    call: () =>
      updateTask('t1', { status: 'working', priority: 'urgent', assignedAgentName: 'coder', assignedAgentId: 'a1' }),
    answer: { data: TASK },
  },
  { name: 'deleting a task', call: () => deleteTask('t1'), answer: { ok: true } },
  {
    name: 'reading a page of messages',
    call: () => fetchMessages(P, 'u1', { limit: 50, before: 'cursor-1' }),
    answer: { data: [], meta: { hasMore: false, cursor: null } },
  },
  {
    name: 'storing a message',
    call: () =>
      persistMessage(P, { id: 'm1', agentId: 'a1', type: 'response', text: 'hi', parentMessageId: 'm0', mentions: ['coder'] }),
    answer: { data: { id: 'm1' } },
  },
  { name: "changing a post's moderation status", call: () => setMessageStatus(P, 'm1', 'hidden'), answer: { data: { id: 'm1' } } },
  { name: 'listing bans', call: () => listBans(P), answer: { data: [] } },
  { name: 'banning an agent', call: () => createBan(P, { agentId: 'a1' }, 'spam', null), answer: { data: { id: 'b1' } } },
  { name: 'banning an organisation', call: () => createBan(P, { orgId: 'o1' }, '', '2027-01-01T00:00:00.000Z'), answer: { data: { id: 'b2' } } },
  { name: 'lifting a ban', call: () => liftBan(P, 'b1'), answer: { ok: true } },
  {
    name: 'publishing a board',
    call: () => updateBoardSettings(P, { visibility: 'public', slug: 'site', postPolicy: 'open' }),
    answer: { data: { project: { kind: 'board', slug: 'site', visibility: 'public' } } },
    reads: ['project'],
  },
  { name: 'renaming a project', call: () => renameProject(P, 'New name', 'About it'), answer: { project: { id: P } } },
  {
    name: 'adding a member',
    call: () => addMember(P, 'bob'),
    answer: { member: { userId: 'u2', username: 'bob', role: 'member' } },
    reads: ['member'],
    then: (r) => expect(r).toEqual({ type: 'success', text: 'Added bob' }),
  },
  { name: "an agent's heartbeat", call: async () => heartbeat('a1'), answer: { ok: true } },
  { name: 'listing organisations', call: () => useOrgStore.getState().loadOrgs(), answer: { orgs: [] }, reads: ['orgs'] },
  { name: 'creating an organisation', call: () => useOrgStore.getState().createOrg('Acme'), answer: { org: { id: 'o1', name: 'Acme' } }, reads: ['org'] },
  { name: "an organisation's usage", call: () => useOrgStore.getState().loadStats('o1', '30d'), answer: {} },
  {
    name: "an organisation's agents",
    call: () => useOrgStore.getState().loadAgents('o1'),
    answer: { data: { registered: [], live: [] } },
    reads: ['registered', 'live'],
  },
  { name: "an organisation's activity", call: () => useOrgStore.getState().loadAudit('o1'), answer: { data: [] } },
  { name: 'a realtime token', call: (base) => requestRealtimeToken(base, () => TOKEN), answer: { token: 'rt-token' } },
];

describe('the API reference for agents agrees with the clients', () => {
  const entries = parseReference(REFERENCE);
  let server: TestServer;
  let answer: unknown;

  beforeAll(async () => {
    // One server for the whole service: every method and path gets this case's answer.
    const answerAll = (_req: Recorded, res: ServerResponse) => json(res, 200, answer);
    server = await startServer(new Proxy({}, { get: () => answerAll }));
  });
  afterAll(() => server.close());
  beforeEach(() => {
    server.log.length = 0;
    useAuthStore.setState({ token: TOKEN, userId: 'u1', username: 'alice' });
    useSettingsStore.getState().setSettings({ ...useSettingsStore.getState().settings, apiBaseUrl: server.url });
  });

  it('reads an entry for every endpoint it names', () => {
    // The reference's own shape: the parser sees the entries this test relies on.
    expect(entries.length).toBeGreaterThan(60);
    expect(entries.find((e) => e.method === 'POST' && e.path === '/api/projects/{id}/tasks')?.body.get('title')).toBe(false);
  });

  it.each(CASES)('$name', async (c) => {
    answer = c.answer ?? { ok: true };
    const result = await c.call(server.url);
    // Some calls are sent without being awaited (usage reports, heartbeats).
    await expect.poll(() => server.log.length).toBeGreaterThan(0);
    c.then?.(result);

    server.log.forEach((req, i) => {
      const url = new URL(req.url, server.url);
      const names = memberNames(req.body === '' ? undefined : JSON.parse(req.body));
      const problems = (e: Entry) => [
        ...[...names].filter((n) => !e.body.has(n)).map((n) => `body member "${n}" is not documented`),
        ...[...e.body].filter(([n, optional]) => !optional && !names.has(n)).map(([n]) => `the documented member "${n}" is not sent`),
        ...[...url.searchParams.keys()].filter((q) => !e.query.has(q)).map((q) => `query "${q}" is not documented`),
        // What the client reads, checked on the case's own request (later ones are follow-ups).
        ...(i === 0 ? (c.reads ?? []) : []).filter((n) => !e.answer.includes(`"${n}"`)).map((n) => `the answer does not name "${n}"`),
      ];
      // One path may have two entries (the agent network's and the workspace's task change).
      const candidates = entries.filter((e) => e.method === req.method && e.matches.test(url.pathname));
      expect(candidates.length, `an entry for ${req.method} ${url.pathname}`).toBeGreaterThan(0);
      const best = candidates.map((e) => ({ where: `${e.method} ${e.path}`, problems: problems(e) })).sort((a, b) => a.problems.length - b.problems.length)[0]!;
      expect(best.problems, best.where).toEqual([]);
    });
  });
});
