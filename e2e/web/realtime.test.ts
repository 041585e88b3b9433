// The web host on the realtime channel: a browser page joins its projects' channels,
// follows a conversation that another member's machine streams and stores, and,
// having no local agents to run, answers no mention itself.
import type * as Ably from 'ably';
import { afterEach, describe, expect, it } from 'vitest';
import { ablyForService } from '../fake-service/realtime/client.ts';
import { realtimeOf } from '../fake-service/routes/realtime.ts';
import { useWebStack } from './fixtures.ts';

const stack = useWebStack();
const members: Ably.Realtime[] = [];

afterEach(() => {
  for (const m of members.splice(0)) m.close();
});

async function until<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = 15_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v !== undefined && v !== false) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Another member's machine: ably-js in Node with that member's session. */
function member(token: string, clientId: string): Ably.Realtime {
  const c = ablyForService(stack.service.url, clientId, token);
  members.push(c);
  return c;
}

async function setUp() {
  const seeded: any = stack.service.seed({
    users: [{ username: 'alice' }, { username: 'bob' }],
    projects: [{ name: 'Site', owner: 'alice', members: [{ user: 'bob' }] }],
  });
  const [alice, bob] = seeded.users as Array<{ id: string; token: string }>;
  const projectId = seeded.projects[0].id as string;
  const channel = `project:${projectId}`;
  const page = await stack.newPage();
  await stack.storeSession(page, { token: alice!.token, userId: alice!.id, username: 'alice' }, {
    // A registration left over in the browser: the web host never runs it.
    local_projects: [
      { projectId, name: 'Site', projectDir: '', ablyChannelName: channel, agentName: 'coder', agentInstructions: '', agentProvider: 'claude', capability: 'standard' },
    ],
  });
  await page.goto(`${stack.webUrl}/app`);
  const rt = realtimeOf(stack.service);
  await until('the page on the project channel', () => rt.presenceOf(channel).some((m) => m.clientId === alice!.id));
  return { page, alice: alice!, bob: bob!, projectId, channel, rt };
}

describe('a browser page on the realtime channel', () => {
  it("shows another machine's streamed reply and keeps the stored copy", async () => {
    const { page, bob, projectId, channel } = await setUp();
    const presence = realtimeOf(stack.service).presenceOf(channel);
    expect(presence[0]!.data).toMatchObject({ isAgent: true, agents: [{ agentName: 'coder' }] });

    const asked = await stack.api.post(`/api/projects/${projectId}/messages`, { id: crypto.randomUUID(), text: '@helper hi' }, { token: bob.token });
    expect(asked.status).toBe(201);

    const agent = await stack.api.post('/api/me/agents', { name: 'helper', kind: 'desktop', projectId }, { token: bob.token });
    const replyId = crypto.randomUUID();
    const ch = member(bob.token, bob.id).channels.get(channel);
    await ch.publish('message', { type: 'typing', from: bob.id, fromUsername: 'helper', projectId, text: '', messageId: crypto.randomUUID(), responseId: replyId, agentName: 'helper' });
    for (const text of ['Hello ', 'from ', 'bob']) {
      await ch.publish('message', { type: 'chunk', from: bob.id, fromUsername: 'helper', projectId, text, messageId: replyId, agentName: 'helper' });
    }
    const stored = await stack.api.post(
      `/api/projects/${projectId}/messages`,
      { id: replyId, type: 'response', text: 'Hello from bob', agentId: agent.json.data.id, parentMessageId: asked.json.data.id },
      { token: bob.token },
    );
    expect(stored.status).toBe(201);

    // The history is written a second after the last change, streaming bubbles left out.
    const history = await until('the reply in the saved history', async () => {
      const map = (await stack.readStorage(page, 'chat_messages')) as Record<string, Array<Record<string, unknown>>> | undefined;
      const list = map?.[projectId];
      return list?.some((m) => m.id === replyId && m.status === 'done') ? list : undefined;
    });
    expect(history.map((m) => [m.senderName, m.text, m.status])).toEqual([
      ['bob', '@helper hi', 'done'],
      ['helper', 'Hello from bob', 'done'],
    ]);
  });

  it('runs no agent for a mention: agent runs are for desktop machines only', async () => {
    const { bob, projectId, rt } = await setUp();
    const asked = await stack.api.post(`/api/projects/${projectId}/messages`, { id: crypto.randomUUID(), text: '@coder please' }, { token: bob.token });
    expect(asked.status).toBe(201);
    // A marker published after the mention arrives after anything the page would have sent for it.
    const ch = member(bob.token, bob.id).channels.get(`project:${projectId}`);
    await ch.publish('message', { type: 'typing', from: bob.id, projectId, text: '', messageId: 'marker', responseId: 'marker' });
    await rt.waitForPublish((r) => (r.data as { messageId?: string }).messageId === 'marker');
    expect(rt.publishLog.filter((r) => r.source === 'client' && r.clientId !== bob.id)).toEqual([]);
  });
});
