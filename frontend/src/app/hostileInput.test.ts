// Property tests: whatever another program, an older version or a crash left in
// the stored keys the start reads, and whatever arrives on a project channel,
// the app starts and routes without throwing. fast-check shrinks a failing
// input to its smallest form, which then belongs in the example-based suites.
import fc from 'fast-check';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startApp } from './boot';
import { bootHooks } from '@/seams/slots';
import { useStartState } from './startState';
import './features';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useMessagesStore } from '@/features/chat';
import { defaultSettings } from '@/platform/settings';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { startServer, type TestServer } from '@/test/server';

let server: TestServer;
beforeAll(async () => {
  server = await startServer({});
});
afterAll(() => server.close());

let errors: unknown[][] = [];
let warnings: unknown[][] = [];
beforeEach(() => {
  errors = [];
  warnings = [];
  vi.spyOn(console, 'error').mockImplementation((...a: unknown[]) => void errors.push(a));
  vi.spyOn(console, 'warn').mockImplementation((...a: unknown[]) => void warnings.push(a));
});
afterEach(() => vi.restoreAllMocks());

// Any JSON, and values shaped like the real records with members of any type,
// which reach further into the readers than random JSON does.
const anyJson = fc.jsonValue({ maxDepth: 4 });
const shapedRecord = fc.dictionary(
  fc.constantFrom('id', 'text', 'projectId', 'agentName', 'agentProvider', 'capability', 'timestamp', 'status',
    'sender', 'token', 'userId', 'username', 'apiBaseUrl', 'machineName', 'attachments', 'parentMessage'),
  anyJson,
);
const shaped = fc.oneof(
  anyJson,
  shapedRecord,
  fc.array(shapedRecord, { maxLength: 4 }),
  fc.dictionary(fc.string({ maxLength: 4 }), fc.array(shapedRecord, { maxLength: 3 }), { maxKeys: 3 }),
);

const put = (key: string, value: unknown) => localStorage.setItem(`vostrel:${key}`, JSON.stringify(value));
const AUTH = { token: 'tok', userId: 'u1', username: 'ann' };

async function startWith(stored: Record<string, unknown>) {
  localStorage.clear();
  sessionStorage.clear();
  useStartState.setState({ state: 'loading', loadError: null });
  useAuthStore.getState().clearAuth();
  useSettingsStore.getState().setSettings(defaultSettings());
  useMessagesStore.getState().loadMessages({});
  for (const [k, v] of Object.entries(stored)) put(k, v);
  const settings = await import('@/platform/settings');
  vi.spyOn(settings, 'loadSettings').mockResolvedValue({ ...defaultSettings(), apiBaseUrl: server.url });
  await startApp();
  return useStartState.getState().state;
}

describe('the start with arbitrary stored data', () => {
  it('the machine-state hooks are registered, so their keys are read', () => {
    expect(bootHooks.restoreRegistrations).toBeDefined();
    expect(bootHooks.restoreTrust).toBeDefined();
  });

  it.each(['app_settings', 'chat_messages', 'local_projects', 'project_trust'])(
    'any %s: a signed-in start opens the app',
    async (key) => {
      await fc.assert(
        fc.asyncProperty(shaped, async (value) => {
          const state = await startWith({ schema_version: 2, auth: AUTH, [key]: value });
          expect(errors.filter((e) => e.map(String).join(' ').includes('Boot error'))).toEqual([]);
          expect(state).toBe('app');
        }),
        { numRuns: 60 },
      );
    },
  );

  it.each([
    ['auth', (v: unknown) => ({ schema_version: 2, auth: v })],
    ['schema_version', (v: unknown) => ({ schema_version: v, auth: AUTH, chat_messages: { p: [{ id: 'm' }] } })],
  ])('any %s: the start ends signed in or at sign-in, never in a boot error', async (_key, stored) => {
    await fc.assert(
      fc.asyncProperty(shaped, async (value) => {
        const state = await startWith(stored(value));
        expect(errors.filter((e) => e.map(String).join(' ').includes('Boot error'))).toEqual([]);
        expect(['app', 'login']).toContain(state);
      }),
      { numRuns: 60 },
    );
  });
});

describe('project channel messages of every kind with arbitrary members', () => {
  const PROJECT = 'p1';

  async function handlerWithProject() {
    const ipc = fakeIpc({ run_agent_stream: () => null, run_agent: () => '' });
    const mods = await asDesktop(ipc, async () => {
      await import('./features'); // the features register their channel receivers
      return {
        channel: await import('@/realtime/projectChannel'),
        regs: await import('@/features/projects'),
        agents: await import('@/features/agents'),
        auth: await import('@/features/auth'),
      };
    });
    mods.auth.useAuthStore.setState({ token: null, userId: 'me', username: 'me' });
    mods.regs.useRegistrationsStore.getState().setProjects([
      {
        projectId: PROJECT,
        name: 'P',
        projectDir: '/w',
        ablyChannelName: 'project:p1',
        agentName: 'coder',
        agentInstructions: '',
        agentProvider: 'claude',
        capability: 'standard',
        agentId: 'agent-coder',
      },
    ]);
    const handler = new mods.channel.ProjectChannelHandler({
      projectId: PROJECT,
      channelName: 'project:p1',
      channel: {} as never,
      ownConnectionId: () => 'conn-me',
      publish: async () => undefined,
    });
    handler.markAttached(0);
    return { handler, derivePresence: mods.agents.derivePresence };
  }

  const kinds = ['message', 'response', 'error', 'typing', 'chunk', 'meta', 'task-created', 'task-updated',
    'task-deleted'];
  const data = fc.oneof(
    anyJson,
    fc.record(
      {
        type: fc.oneof(fc.constantFrom(...kinds), anyJson),
        projectId: fc.oneof(fc.constant(PROJECT), anyJson),
        messageId: fc.oneof(fc.string({ maxLength: 6 }), anyJson),
        text: fc.oneof(fc.string(), fc.constant('@coder hi'), anyJson),
        from: anyJson,
        responseId: anyJson,
        parentMessageId: anyJson,
        attachments: fc.oneof(fc.array(shapedRecord, { maxLength: 2 }), anyJson),
        isAgentMessage: anyJson,
        executionMode: fc.oneof(fc.constantFrom('auto', 'plan'), anyJson),
        task: fc.oneof(shapedRecord, anyJson),
        action: fc.oneof(fc.constant('deregister'), anyJson),
        agentId: anyJson,
        agentName: anyJson,
      },
      { requiredKeys: [] },
    ),
  );
  const inbound = fc.record({
    name: fc.oneof(fc.constantFrom('message', 'task', 'agent-control'), fc.string({ maxLength: 8 })),
    data,
    clientId: fc.option(fc.constantFrom('me', 'bob'), { nil: undefined }),
    connectionId: fc.option(fc.constantFrom('conn-me', 'service'), { nil: undefined }),
    id: fc.option(fc.string({ maxLength: 6 }), { nil: undefined }),
    timestamp: fc.oneof(fc.integer(), fc.constant(undefined)),
  });

  it('are routed without a handler throwing', async () => {
    const { handler } = await handlerWithProject();
    await fc.assert(
      fc.asyncProperty(fc.array(inbound, { minLength: 1, maxLength: 5 }), async (messages) => {
        for (const m of messages) handler.handle(m as never);
        await new Promise((r) => setTimeout(r, 0));
        expect(warnings.filter((w) => w.map(String).join(' ').includes('message handling failed'))).toEqual([]);
      }),
      { numRuns: 300 },
    );
  });

  it('presence members of any shape give a list of agents and a count', async () => {
    const { derivePresence } = await handlerWithProject();
    await fc.assert(
      fc.property(fc.array(fc.record({ clientId: anyJson, data: fc.oneof(shapedRecord, anyJson) }), { maxLength: 6 }), (members) => {
        const { agents, count } = derivePresence(members as never);
        expect(Array.isArray(agents)).toBe(true);
        expect(Number.isInteger(count)).toBe(true);
      }),
      { numRuns: 300 },
    );
  });
});
