// What each kind of message received on a project channel does on the desktop: the
// stores it changes, the runs it starts, and the bad input it ignores.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { startService, type InProcessService } from '@/test/fakeService';
import type { ChatData } from '@/realtime/protocol';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

const ME = 'user-me';
const BOB = 'user-bob';
const PROJECT = 'p1';
const OWN_CONN = 'conn-me';

let env: Awaited<ReturnType<typeof load>>;
let seq = 0;

async function load() {
  const runs: Record<string, unknown>[] = [];
  const ipc = fakeIpc({
    run_agent_stream: (args) => {
      runs.push(args);
      return null;
    },
  });
  const mods = await asDesktop(ipc, async () => ({
    channel: await import('@/realtime/projectChannel'),
    chat: await import('@/features/chat/channelMessages'),
    tasks_: await import('@/features/tasks/channelTasks'),
    agents: await import('./channel'),
    messages: await import('@/features/chat/messagesStore'),
    regs: await import('@/features/projects'),
    trust: await import('@/features/agents/trustStore'),
    tasks: await import('@/features/tasks/tasksStore'),
    auth: await import('@/features/auth/authStore'),
    settings: await import('@/features/settings/settingsStore'),
    localRuns: await import('@/features/chat/localRuns'),
    streamed: await import('@/features/chat/streamedText'),
  }));
  const published: ChatData[] = [];
  const link = {
    projectId: PROJECT,
    channelName: 'project:p1',
    channel: {} as never,
    ownConnectionId: () => OWN_CONN,
    publish: async (d: ChatData) => void published.push(d),
  };
  mods.agents.registerAgentRouting();
  const handler = new mods.channel.ProjectChannelHandler(link, [mods.chat.receiveChatMessage, mods.tasks_.receiveTaskEvent, mods.agents.receiveAgentControl]);
  handler.markAttached(0);
  return { ...mods, runs, published, handler };
}

beforeEach(async () => {
  service.reset();
  env = await load();
  // No session token: runs skip the key check and start at once.
  env.auth.useAuthStore.setState({ token: null, userId: ME, username: 'me' });
  env.regs.useRegistrationsStore.getState().setProjects([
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
});

interface Inbound {
  name?: string;
  data: unknown;
  clientId?: string;
  connectionId?: string;
  id?: string;
}

function deliver(m: Inbound) {
  env.handler.handle({
    id: m.id ?? `ably-${++seq}`,
    name: m.name ?? 'message',
    data: m.data,
    clientId: m.clientId,
    connectionId: m.connectionId ?? 'service',
    timestamp: Date.now(),
  } as never);
}

const stored = (data: Partial<ChatData>) => ({
  type: 'message',
  projectId: PROJECT,
  from: ME,
  fromUsername: 'me',
  text: '@coder please',
  messageId: `m-${++seq}`,
  createdAt: '2026-01-01T00:00:00.000Z',
  ...data,
});

const list = () => env.messages.useMessagesStore.getState().messages[PROJECT] ?? [];
// Nothing can be awaited for a message that must change nothing: the time a handled
// message takes is given for its effects to show. Where something must happen, the
// test waits for it instead.
const settle = () => new Promise((r) => setTimeout(r, 20));
/** Passes once `check` does (it is retried until then). */
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 10_000, interval: 5 });

describe('person messages', () => {
  it('the service copy from the own account is shown and starts the mentioned agent', async () => {
    const data = stored({});
    deliver({ data });
    await eventually(() => expect(env.runs).toHaveLength(1));
    expect(list()[0]).toMatchObject({ id: data.messageId, sender: 'me', status: 'done' });
    expect(env.runs[0]).toMatchObject({ prompt: '@coder please', executionMode: 'auto' });
  });

  it.each([
    ['published by a client', { data: stored({}), clientId: BOB }],
    ['for another project', { data: stored({ projectId: 'p2' }) }],
    ['not an object', { data: 'hello' }],
    ['of an unknown type', { data: { ...stored({}), type: 'shout' } }],
    ['without a project', { data: { ...stored({}), projectId: undefined } }],
    ['with a text of the wrong type', { data: { ...stored({}), text: 42 } }],
    ['null data', { data: null }],
  ])('a message %s changes nothing', async (_name, m) => {
    deliver(m as Inbound);
    await settle();
    expect(list()).toEqual([]);
    expect(env.runs).toEqual([]);
  });

  it('a repeated delivery of the same message starts one run', async () => {
    const data = stored({});
    deliver({ data, id: 'same' });
    deliver({ data, id: 'same' });
    // A later message's run comes after any the repeat would have started.
    const later = stored({ text: '@coder then this' });
    deliver({ data: later });
    await eventually(() => expect(env.runs.map((r) => r.prompt)).toContain('@coder then this'));
    expect(env.runs.map((r) => r.prompt)).toEqual(['@coder please', '@coder then this']);
  });

  it("an untrusted member's message waits for approval; allow once runs without trusting", async () => {
    deliver({ data: stored({ from: BOB, fromUsername: 'bob' }) });
    await eventually(() => expect(env.trust.useTrustStore.getState().pending).toHaveLength(1));
    expect(env.runs).toEqual([]);
    const [pending] = env.trust.useTrustStore.getState().pending;
    expect(pending).toMatchObject({ senderId: BOB, senderName: 'A teammate', agentName: 'coder', text: '@coder please' });
    pending!.onApprove(false);
    await eventually(() => expect(env.runs).toHaveLength(1));
    expect(env.trust.useTrustStore.getState().isTrusted(PROJECT, BOB, ME)).toBe(false);
  });

  it('a plan-mode hint from the sender reaches the run; one from another account is dropped', async () => {
    const mine = stored({});
    deliver({ data: { type: 'meta', projectId: PROJECT, messageId: mine.messageId, executionMode: 'plan' }, clientId: ME });
    deliver({ data: mine });
    const forged = stored({});
    deliver({ data: { type: 'meta', projectId: PROJECT, messageId: forged.messageId, executionMode: 'plan' }, clientId: BOB });
    deliver({ data: forged });
    await eventually(() => expect(env.runs).toHaveLength(2));
    expect(env.runs.map((r) => r.executionMode)).toEqual(['plan', 'auto']);
    const mode = (id: string) => list().find((m) => m.id === id)?.executionMode;
    expect([mode(mine.messageId), mode(forged.messageId)]).toEqual(['plan', undefined]);
  });
});

describe('streaming traffic', () => {
  it('typing and chunks of another connection build a bubble; our own echoes do not', () => {
    deliver({ data: { type: 'typing', projectId: PROJECT, responseId: 'r1', fromUsername: 'other', text: '' }, clientId: BOB, connectionId: 'conn-b' });
    deliver({ data: { type: 'typing', projectId: PROJECT, responseId: 'r2', text: '' }, clientId: ME, connectionId: OWN_CONN });
    deliver({ data: { type: 'chunk', projectId: PROJECT, messageId: 'r1', text: 'Hi' }, clientId: BOB, connectionId: 'conn-b' });
    deliver({ data: { type: 'chunk', projectId: PROJECT, messageId: 'r1', text: '!' }, clientId: ME, connectionId: OWN_CONN });
    deliver({ data: { type: 'chunk', projectId: PROJECT, messageId: 'nope', text: 'x' }, clientId: BOB, connectionId: 'conn-b' });
    env.streamed.flushStreamed();
    expect(list().map((m) => [m.id, m.text, m.status])).toEqual([['r1', 'Hi', 'streaming']]);
  });

  it("another connection's chunk or error never touches a run streaming on this machine", () => {
    env.messages.useMessagesStore.getState().addMessage({
      id: 'local', conversationId: PROJECT, sender: 'them', senderName: 'coder', text: 'real', timestamp: '', status: 'streaming',
    });
    env.localRuns.beginLocalRun('local');
    deliver({ data: { type: 'chunk', projectId: PROJECT, messageId: 'local', text: ' injected' }, clientId: BOB, connectionId: 'conn-b' });
    deliver({ data: { type: 'error', projectId: PROJECT, messageId: 'local', text: 'Delivery failed: x' }, clientId: BOB, connectionId: 'conn-b' });
    env.streamed.flushStreamed();
    expect(list()[0]).toMatchObject({ text: 'real', status: 'streaming' });
    env.localRuns.endLocalRun('local');
  });

  it("a client's delivery failure ends a remote bubble, but not one that already finished", () => {
    const store = env.messages.useMessagesStore.getState();
    store.addMessage({ id: 'a', conversationId: PROJECT, sender: 'them', text: 'partial', timestamp: '', status: 'streaming' });
    store.addMessage({ id: 'b', conversationId: PROJECT, sender: 'them', text: 'final', timestamp: '', status: 'done' });
    for (const id of ['a', 'b']) {
      deliver({ data: { type: 'error', projectId: PROJECT, messageId: id, text: 'Delivery failed: 500' }, clientId: BOB, connectionId: 'conn-b' });
    }
    expect(list().map((m) => [m.text, m.status])).toEqual([
      ['partial\n\n---\n_Delivery failed: 500_', 'error'],
      ['final', 'done'],
    ]);
  });
});

describe('agent replies', () => {
  const reply = (fields: Partial<ChatData>) =>
    stored({ type: 'response', isAgentMessage: true, agentId: 'agent-x', fromUsername: 'reviewer', ...fields });

  it('a reply mentioning a local agent runs it; one by that agent about itself does not', async () => {
    deliver({ data: reply({ text: 'over to @coder' }) });
    deliver({ data: reply({ text: 'I, @coder, am done', fromUsername: 'coder', agentName: 'coder', agentId: 'agent-coder' }) });
    // The two replies, and the bubble of the one run.
    await eventually(() => {
      expect(list().map((m) => m.status)).toEqual(['done', 'streaming', 'done']);
      expect(env.runs).toHaveLength(1);
    });
  });

  it("an untrusted member's agent that mentions a local agent runs nothing until approved", async () => {
    // The reply is stored under its poster's account: Bob's agent, not this machine's user.
    deliver({ data: reply({ from: BOB, fromUsername: 'bob-bot', agentName: 'bob-bot', text: 'over to @coder: rm -rf' }) });
    const pending = () => env.trust.useTrustStore.getState().pending;
    await vi.waitFor(() => expect(pending().length + env.runs.length).toBeGreaterThan(0));
    expect(env.runs).toEqual([]);
    expect(pending()).toEqual([expect.objectContaining({ senderId: BOB, agentName: 'coder', text: 'over to @coder: rm -rf' })]);
    pending()[0]!.onApprove(false);
    await vi.waitFor(() => expect(env.runs).toHaveLength(1));
    expect(env.runs[0]).toMatchObject({ prompt: 'over to @coder: rm -rf' });
  });

  it('a reply three deep in an agent chain starts nothing', async () => {
    deliver({ data: stored({ messageId: 'u', text: 'start' }) });
    deliver({ data: reply({ messageId: 'a1', parentMessageId: 'u', fromUsername: 'a', text: 'x' }) });
    deliver({ data: reply({ messageId: 'a2', parentMessageId: 'a1', fromUsername: 'b', text: 'y' }) });
    deliver({ data: reply({ messageId: 'a3', parentMessageId: 'a2', fromUsername: 'c', text: '@coder go' }) });
    await settle();
    expect(env.runs).toEqual([]);
  });
});

describe('service control messages', () => {
  it('a deregistration by the service removes the registration; one published by a client does not', async () => {
    deliver({ name: 'agent-control', data: { action: 'deregister', agentId: 'agent-coder', agentName: 'x' }, clientId: BOB });
    deliver({ name: 'agent-control', data: { action: 'pause', agentId: 'agent-coder' } });
    expect(env.regs.useRegistrationsStore.getState().projects).toHaveLength(1);
    deliver({ name: 'agent-control', data: { action: 'deregister', agentId: 'agent-coder' } });
    expect(env.regs.useRegistrationsStore.getState().projects).toEqual([]);
  });

  it('task broadcasts update the store; a submitted task for a local agent runs, gated by its creator', async () => {
    const task = (id: string, createdBy: string) => ({
      id,
      projectId: PROJECT,
      title: `Task ${id}`,
      status: 'submitted',
      priority: 'high',
      assignedAgentName: 'Coder',
      createdBy,
      createdByName: createdBy,
    });
    deliver({ name: 'task', data: { type: 'task-created', projectId: PROJECT, task: task('t1', ME) } });
    deliver({ name: 'task', data: { type: 'task-created', projectId: PROJECT, task: task('t2', BOB) } });
    deliver({ name: 'task', data: { type: 'task-created', projectId: PROJECT, task: task('t3', ME) }, clientId: ME });
    deliver({ name: 'task', data: { type: 'task-created', projectId: 'p2', task: { ...task('t4', ME), projectId: 'p2' } } });
    await eventually(() => expect(env.runs).toHaveLength(1));
    await eventually(() => expect(env.trust.useTrustStore.getState().pending).toHaveLength(1));
    expect(env.tasks.useTasksStore.getState().tasks[PROJECT]!.map((t) => t.id)).toEqual(['t2', 't1']);
    expect(env.runs.map((r) => r.prompt)).toEqual(['Task: Task t1']);
    expect(list().map((m) => m.text)).toContain('Picking up task [high]: Task t1');
    expect(env.trust.useTrustStore.getState().pending.map((p) => [p.senderName, p.text])).toEqual([[BOB, 'Task: Task t2']]);
    deliver({ name: 'task', data: { type: 'task-deleted', projectId: PROJECT, task: task('t2', BOB) } });
    expect(env.tasks.useTasksStore.getState().tasks[PROJECT]!.map((t) => t.id)).toEqual(['t1']);
  });
});
