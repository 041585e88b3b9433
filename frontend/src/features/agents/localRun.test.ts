// Local runs end to end on the page side: a fake back end emitting the run events, the
// real fake service storing the reply, and a channel link that records what is published.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { asDesktop, fakeIpc, type FakeIpc } from '@/test/fakeIpc';
import { startService, type InProcessService } from '@/test/fakeService';
import type { ChatData } from '@/realtime/protocol';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

interface Team {
  alice: { id: string; token: string };
  bob: { id: string; token: string };
  projectId: string;
}

async function seed(): Promise<Team> {
  service.reset();
  const s = service.seed({
    users: [{ username: 'alice' }, { username: 'bob' }],
    projects: [{ name: 'Site', owner: 'alice', members: [{ user: 'bob' }] }],
  });
  return { alice: s.users[0], bob: s.users[1], projectId: s.projects[0].id };
}

type Script = (emit: (event: string, payload: Record<string, unknown>) => void, args: Record<string, unknown>) => void;

/** Loads the run modules as the desktop sees them, with a back end that plays the script. */
async function desktop(script: Script | { fail: string }) {
  const runs: Record<string, unknown>[] = [];
  const ipc: FakeIpc = fakeIpc({
    run_agent_stream: (args) => {
      runs.push(args);
      if ('fail' in script) throw script.fail;
      const emit = (event: string, payload: Record<string, unknown>) =>
        ipc.emit(event, { responseId: args.responseId, ...payload });
      // The back end answers first, then streams.
      setTimeout(() => script(emit, args), 0);
      return null;
    },
  });
  const mods = await asDesktop(ipc, async () => ({
    run: await import('./localRun'),
    messages: await import('@/features/chat/messagesStore'),
    regs: await import('@/features/projects'),
    auth: await import('@/features/auth/authStore'),
    settings: await import('@/features/settings/settingsStore'),
  }));
  return { ...mods, runs };
}

function link(projectId: string) {
  const published: ChatData[] = [];
  return {
    published,
    link: {
      projectId,
      channelName: `project:${projectId}`,
      channel: {} as never,
      ownConnectionId: () => 'conn-me',
      publish: async (data: ChatData) => void published.push(structuredClone(data)),
    },
  };
}

async function run(team: Team, who: 'alice' | 'bob', script: Script | { fail: string }, opts: { agentName?: string } = {}) {
  const d = await desktop(script);
  const user = team[who];
  d.auth.useAuthStore.getState().setAuth(user.token, user.id, who);
  d.settings.useSettingsStore.getState().setSettings({ ...d.settings.useSettingsStore.getState().settings, apiBaseUrl: service.url, machineName: 'box' });
  const registration = {
    projectId: team.projectId,
    name: 'Site',
    projectDir: '/work/site',
    ablyChannelName: `project:${team.projectId}`,
    agentName: opts.agentName ?? 'coder',
    agentInstructions: 'Be brief.',
    agentProvider: 'claude',
    capability: 'standard',
  };
  d.regs.useRegistrationsStore.getState().setProjects([registration]);
  const l = link(team.projectId);
  const done = new Promise<boolean>((resolve) =>
    void d.run.startLocalRun({
      link: l.link,
      registration,
      displayName: registration.agentName,
      ownUserId: user.id,
      prompt: '@coder fix it',
      parentMessageId: null,
      onComplete: resolve,
    }),
  );
  const success = await done;
  const bubble = (d.messages.useMessagesStore.getState().messages[team.projectId] ?? []).at(-1)!;
  const stored = (service.model.messages.get(team.projectId) ?? []).find((m: { id: string }) => m.id === bubble.id);
  return { ...d, success, bubble, stored, published: l.published, registration };
}

const chunk = (text: string) => ({ chunk: text, done: false, error: null });
const end = { chunk: '', done: true, error: null };
const failEnd = (error: string) => ({ chunk: '', done: false, error });

describe('a local run', () => {
  let team: Team;
  beforeEach(async () => {
    team = await seed();
  });

  it('streams into the bubble and the channel, and stores the reply under the agent', async () => {
    const r = await run(team, 'alice', (emit) => {
      emit('agent-session', { sessionId: 'sess-42' });
      emit('agent-chunk', chunk('Hel'));
      emit('agent-chunk', chunk('lo'));
      emit('agent-usage', { provider: 'claude', model: 'm', inputTokens: 3, outputTokens: 4, costUsd: 0.0123 });
      emit('agent-chunk', end);
    });
    expect(r.success).toBe(true);
    expect(r.bubble).toMatchObject({ text: 'Hello', status: 'done', senderName: 'coder' });
    expect(r.stored).toMatchObject({ id: r.bubble.id, type: 'response', text: 'Hello', senderName: 'coder', senderType: 'agent' });
    const agentId = r.regs.useRegistrationsStore.getState().projects[0]!.agentId;
    expect(r.stored.senderAgentId).toBe(agentId);
    expect(r.regs.useRegistrationsStore.getState().projects[0]!.currentSessionId).toBe('sess-42');

    const [typing, ...chunks] = r.published;
    expect(typing).toMatchObject({ type: 'typing', responseId: r.bubble.id, fromUsername: 'coder', from: team.alice.id });
    expect(chunks.every((c) => c.type === 'chunk' && c.messageId === r.bubble.id)).toBe(true);
    expect(chunks.map((c) => c.text).join('')).toBe('Hello');

    expect(r.runs[0]).toMatchObject({
      prompt: '@coder fix it',
      projectDir: '/work/site',
      responseId: r.bubble.id,
      systemPrompt: 'Be brief.',
      agentProvider: 'claude',
      capability: 'standard',
      executionMode: 'auto',
      authToken: team.alice.token,
    });
    expect(r.runs[0]).not.toHaveProperty('clientApiKeys');
    expect(r.runs[0]).not.toHaveProperty('networkKey');
    await expect.poll(usageCount).toBe(1);
    expect(usage()[0].event).toMatchObject({ costCents: 1, agentName: 'coder', agentMachine: 'box', eventType: 'response', responseId: r.bubble.id });
  });

  it('keeps an auth-fallback note in the stored reply but never publishes it', async () => {
    const r = await run(team, 'alice', (emit) => {
      emit('agent-chunk', chunk('part one'));
      emit('agent-auth-fallback', { provider: 'Claude', message: 'CLI auth expired — using fallback API key.' });
      emit('agent-chunk', chunk('Bars reply'));
      emit('agent-chunk', end);
    });
    expect(r.stored.text).toBe('part one\n\n---\n_CLI auth expired — using fallback API key._\nBars reply');
    expect(r.published.filter((p) => p.type === 'chunk').map((p) => p.text).join('')).toBe('part oneBars reply');
  });

  it.each([
    ['no text', [end], 'Agent error: empty response'],
    ['a failure end', [chunk('so far'), failEnd('boom')], 'Agent error: boom'],
    [
      'a too-old API error line',
      [chunk('API Error: 400 This version does not support this model; 2.0 or newer is required'), end],
      'Your Claude Code CLI is too old for the current model — run `claude update` on this machine, then try again.',
    ],
  ])('ends on %s with an error reply', async (_name, events, text) => {
    const r = await run(team, 'alice', (emit) => events.forEach((e) => emit('agent-chunk', e)));
    expect(r.success).toBe(false);
    expect(r.stored).toMatchObject({ type: 'error', text });
    expect(r.bubble.status).toBe('error');
    expect(r.published.some((p) => p.type === 'chunk' && p.text?.includes('API Error'))).toBe(false);
  });

  it('a start failure becomes the stored error', async () => {
    const r = await run(team, 'alice', { fail: 'Shell error: Failed to spawn bash: No such file' });
    expect(r.stored).toMatchObject({ type: 'error', text: 'Agent error: Shell error: Failed to spawn bash: No such file' });
  });

  it('sends the project client keys; a refused key check stops the run before it starts', async () => {
    service.seed({ credentials: [{ project: team.projectId, keys: { anthropic: 'sk-client', openai: '' } }] });
    const ok = await run(team, 'alice', (emit) => (emit('agent-chunk', chunk('x')), emit('agent-chunk', end)));
    expect(ok.runs[0]!.clientApiKeys).toEqual({ anthropic: 'sk-client' });

    const refused = await run(team, 'bob', () => undefined);
    expect(refused.runs).toEqual([]);
    expect(refused.stored.text).toMatch(/^Agent error: This account can't read the project's client API keys\./);
  });

  it('when the reply cannot be stored, the bubble says why and the members get "Delivery failed: "', async () => {
    service.faults.add({ method: 'POST', path: '/api/projects/:id/messages', status: 500, message: 'disk full' });
    const r = await run(team, 'alice', (emit) => (emit('agent-chunk', chunk('hi')), emit('agent-chunk', end)));
    service.faults.clear();
    await expect.poll(() => r.published.at(-1)?.type).toBe('error');
    expect(r.published.at(-1)).toMatchObject({ text: 'Delivery failed: disk full (HTTP 500)', messageId: r.bubble.id, isAgentMessage: true });
    const bubble = r.messages.useMessagesStore.getState().messages[team.projectId]!.at(-1)!;
    expect(bubble.text).toBe('hi\n\n---\n_Not delivered to the project: disk full (HTTP 500)_');
  });
});

function usage(): Array<{ event: Record<string, unknown> }> {
  return (service.model as { slot: (k: string, init: () => unknown) => unknown }).slot('usage', () => []) as never;
}
function usageCount(): number {
  return usage().length;
}
