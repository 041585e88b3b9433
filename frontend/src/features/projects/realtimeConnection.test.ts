// The connection manager and sendMessage with the real ably-js against the fake
// service's realtime endpoint.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { realtimeOf, startService, type InProcessService } from '@/test/fakeService';
import { useAuthStore } from '@/features/auth';
import { useContactsStore } from '@/features/projects/contactsStore';
import { useMessagesStore } from '@/features/chat';
import { useSettingsStore } from '@/features/settings';
import { closeRealtimeClient, setRealtimeEndpoint } from '@/realtime/client';
import { ConnectionManager, REFUSED_RETRY_MS } from '@/realtime/manager';
import { act } from '@testing-library/react';
import { registerChannelReceiver, registerPresenceSource } from '@/realtime/projectChannel';
import { projectsConnection, runConnectionManager } from './realtimeConnection';
import { receiveChatMessage } from '@/features/chat';
import { agentPresence } from '@/features/agents';
import { sendMessage } from '@/features/chat';

let service: InProcessService;
let rt: any;
let manager: ConnectionManager;
registerChannelReceiver(receiveChatMessage);
registerPresenceSource(agentPresence);

beforeAll(async () => {
  service = await startService();
  rt = await realtimeOf(service);
  setRealtimeEndpoint({ endpoint: '127.0.0.1', port: service.port, tls: false });
});
afterAll(() => service.close());

interface Seeded {
  alice: { id: string; token: string };
  bob: { id: string; token: string };
  p1: { id: string };
  p2: { id: string };
}

let s: Seeded;

beforeEach(async () => {
  service.reset();
  const seeded = service.seed({
    users: [{ username: 'alice' }, { username: 'bob' }],
    projects: [
      { name: 'One', owner: 'alice', members: [{ user: 'bob' }] },
      { name: 'Two', owner: 'alice' },
    ],
  });
  s = { alice: seeded.users[0], bob: seeded.users[1], p1: seeded.projects[0], p2: seeded.projects[1] };
  useAuthStore.getState().setAuth(s.alice.token, s.alice.id, 'alice');
  useSettingsStore.getState().setSettings({ ...useSettingsStore.getState().settings, apiBaseUrl: service.url, machineName: 'box' });
  useMessagesStore.setState({ messages: {} });
  await useContactsStore.getState().loadFromServer();
  manager = new ConnectionManager(projectsConnection);
});

afterEach(() => {
  manager.stop();
  closeRealtimeClient();
});

const channelOf = (p: { id: string }) => `project:${p.id}`;
const memberIds = (p: { id: string }) => rt.presenceOf(channelOf(p)).map((m: { clientId: string }) => m.clientId);

async function post(token: string, projectId: string, body: Record<string, unknown>) {
  const res = await fetch(`${service.url}/api/projects/${projectId}/messages`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  expect(res.status).toBe(201);
}

describe('connection manager', () => {
  it('attaches every project, enters presence and shows what the service broadcasts', async () => {
    manager.tryStart();
    await expect.poll(() => [memberIds(s.p1), memberIds(s.p2)], { timeout: 5_000 }).toEqual([[s.alice.id], [s.alice.id]]);
    expect(rt.presenceOf(channelOf(s.p1))[0].data).toMatchObject({ userId: s.alice.id, username: 'alice', isAgent: false, agents: [] });
    await expect.poll(() => useContactsStore.getState().contacts[s.p1.id]?.isOnline).toBe(true);

    await post(s.bob.token, s.p1.id, { id: 'from-bob', text: 'hello alice' });
    await expect.poll(() => useMessagesStore.getState().messages[s.p1.id]?.[0]).toMatchObject({
      id: 'from-bob',
      sender: 'them',
      senderName: 'bob',
      text: 'hello alice',
      status: 'done',
    });
  });

  it('asks for tokens with the session token current at each request', async () => {
    manager.tryStart();
    await expect.poll(() => memberIds(s.p1), { timeout: 5_000 }).toEqual([s.alice.id]);
    const replaced = service.model.issueSession(s.alice.id);
    useAuthStore.getState().setAuth(replaced, s.alice.id, 'alice');
    const before = tokenRequests().length;
    rt.requestReauth(s.alice.id);
    await expect.poll(() => tokenRequests().length).toBe(before + 1);
    expect(tokenRequests().at(-1)).toBe(`Bearer ${replaced}`);
  });

  it('re-authorises for a project that joins the list and detaches one that leaves it', async () => {
    manager.tryStart();
    await expect.poll(() => memberIds(s.p2), { timeout: 5_000 }).toEqual([s.alice.id]);
    const three = service.seed({ projects: [{ name: 'Three', owner: 'alice' }] }).projects[0];
    service.model.projects.delete(s.p2.id);
    await useContactsStore.getState().loadFromServer();
    manager.onProjectsChanged();
    await expect.poll(() => memberIds(three), { timeout: 5_000 }).toEqual([s.alice.id]);
    await expect.poll(() => memberIds(s.p2)).toEqual([]);
    expect(manager.linkFor(s.p2.id)).toBeUndefined();
  });

  it('asks for a token on a change of the project list only, and tries a refused channel again after a back-off', async () => {
    // A project in alice's list whose channel her tokens never cover: the provider refuses it.
    const outside = service.seed({ projects: [{ name: 'Outside', owner: 'bob' }] }).projects[0];
    const contacts = useContactsStore.getState();
    contacts.upsertContact({ ...contacts.contacts[s.p1.id]!, id: outside.id, name: 'Outside', ablyChannelName: channelOf(outside) });
    const stop = runConnectionManager(manager);
    try {
      await expect.poll(() => manager.linkFor(outside.id)?.channel.state, { timeout: 5_000 }).toBe('failed');
      const before = tokenRequests().length;
      // Presence comes and goes on another project: the contacts change, the list does not.
      for (let i = 1; i <= 5; i++) act(() => useContactsStore.getState().setOnline(s.p1.id, i % 2 === 1, i));
      // One retry of the refused channel after its back-off, not two requests per event.
      await expect.poll(() => tokenRequests().length, { timeout: REFUSED_RETRY_MS + 3_000 }).toBe(before + 1);
      expect(tokenRequests().length).toBe(before + 1);
      expect(manager.linkFor(s.p1.id)?.channel.state).toBe('attached');
    } finally {
      stop();
    }
  });

  it("never attaches a project the user only administers", async () => {
    useContactsStore.getState().upsertContact({ ...useContactsStore.getState().contacts[s.p2.id]!, role: 'org-admin' });
    manager.tryStart();
    await expect.poll(() => memberIds(s.p1), { timeout: 5_000 }).toEqual([s.alice.id]);
    expect(manager.linkFor(s.p2.id)).toBeUndefined();
  });
});

describe('sendMessage', () => {
  it('refuses without a session or an unknown project', async () => {
    expect(await sendMessage('nope', 'hi')).toEqual({ ok: false, error: 'Not signed in — the message was not sent.' });
  });

  it('stores a plain message, which the broadcast then confirms', async () => {
    manager.tryStart();
    const r = await sendMessage(s.p1.id, 'hi');
    expect(r.ok).toBe(true);
    const id = (r as { messageId: string }).messageId;
    await expect.poll(() => service.model.findMessage(s.p1.id, id)?.text).toBe('hi');
    await expect.poll(() => useMessagesStore.getState().messages[s.p1.id]?.find((m) => m.id === id)?.status).toBe('done');
  });

  it('publishes the plan-mode hint first, retrying once; two refusals leave nothing stored', async () => {
    manager.tryStart();
    await expect.poll(() => memberIds(s.p1), { timeout: 5_000 }).toEqual([s.alice.id]);
    rt.addPublishFault({ channel: channelOf(s.p1), mode: 'nack', times: 1 });
    const first = await sendMessage(s.p1.id, 'plan this', 'plan');
    expect(first.ok).toBe(true);
    const meta = rt.publishLog.find((r: { data: { type: string } }) => r.data.type === 'meta');
    expect(meta).toMatchObject({ clientId: s.alice.id, data: { executionMode: 'plan', messageId: (first as { messageId: string }).messageId } });

    rt.addPublishFault({ channel: channelOf(s.p1), mode: 'nack', times: 2 });
    const failed = await sendMessage(s.p1.id, 'again', 'plan');
    expect(failed).toEqual({ ok: false, error: "Couldn't send in Plan mode — realtime connection unavailable. Please retry." });
    expect(useMessagesStore.getState().messages[s.p1.id]?.some((m) => m.text === 'again')).toBeFalsy();
    expect(service.model.messages.get(s.p1.id).some((m: { text: string }) => m.text === 'again')).toBe(false);
  });
});

function tokenRequests(): string[] {
  return service.log
    .list({ path: '/api/ably/token' })
    .map((e: { headers: { authorization?: string } }) => e.headers.authorization ?? '');
}
