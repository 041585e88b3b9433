// The routes local agents need, with ably-js itself on the realtime side: what the
// service stores reaches the project channel without a client id.
import type * as Ably from 'ably';
import { afterEach, describe, expect, it } from 'vitest';
import type { ServiceClient } from '../client.ts';
import { ablyForService } from '../realtime/client.ts';
import type { FakeService } from '../server.ts';
import { useFakeService } from '../testing.ts';
import { seedAttachment } from './attachments.ts';
import { realtimeOf } from './realtime.ts';

let service: FakeService;
let api: ServiceClient;
const clients: Ably.Realtime[] = [];

useFakeService((started) => ({ service, api } = started));
afterEach(() => {
  for (const c of clients.splice(0)) c.close();
});

async function seedTeam() {
  const seeded = await api.seed({
    users: [{ username: 'alice' }, { username: 'bob' }, { username: 'eve' }],
    projects: [{ name: 'Site', owner: 'alice', members: [{ user: 'bob' }] }],
  });
  const [alice, bob, eve] = seeded.users as Array<{ id: string; token: string }>;
  const project = seeded.projects[0] as { id: string };
  const channel = `project:${project.id}`;
  return { alice: alice!, bob: bob!, eve: eve!, project, channel };
}

function realtimeFor(token: string, clientId: string): Ably.Realtime {
  const c = ablyForService(service.url, clientId, token);
  clients.push(c);
  return c;
}

function next(ch: Ably.RealtimeChannel, test: (m: Ably.InboundMessage) => boolean = () => true) {
  return new Promise<Ably.InboundMessage>((resolve) => {
    const listener = (m: Ably.InboundMessage) => {
      if (!test(m)) return;
      ch.unsubscribe(listener);
      resolve(m);
    };
    void ch.subscribe(listener);
  });
}

describe('realtime through the service', () => {
  it('broadcasts a stored message and an agent reply without a client id', async () => {
    const { alice, project, channel } = await seedTeam();
    const ch = realtimeFor(alice.token, alice.id).channels.get(channel, { params: { rewind: '2m' } });
    await ch.attach();

    const got = next(ch);
    await api.post(`/api/projects/${project.id}/messages`, { id: 'm1', text: '@coder hi' }, { token: alice.token });
    const m = await got;
    expect(m.clientId).toBeUndefined();
    expect(m.data).toMatchObject({ type: 'message', messageId: 'm1', from: alice.id, fromUsername: 'alice', isAgentMessage: false });

    const agent = await api.post('/api/me/agents', { name: 'coder', kind: 'desktop', projectId: project.id }, { token: alice.token });
    expect(agent.status).toBe(201);
    const reply = next(ch, (x) => (x.data as { type: string }).type === 'response');
    const stored = await api.post(
      `/api/projects/${project.id}/messages`,
      { id: 'r1', type: 'response', text: 'done', agentId: agent.json.data.id, parentMessageId: 'm1' },
      { token: alice.token },
    );
    expect(stored.status).toBe(201);
    expect((await reply).data).toMatchObject({
      type: 'response',
      fromUsername: 'coder',
      agentId: agent.json.data.id,
      isAgentMessage: true,
      parentMessageId: 'm1',
    });
  });

  it('refuses to store a reply under an agent of another account', async () => {
    const { alice, bob, project } = await seedTeam();
    const agent = await api.post('/api/me/agents', { name: 'coder', projectId: project.id }, { token: alice.token });
    const forged = await api.post(
      `/api/projects/${project.id}/messages`,
      { id: 'x', type: 'response', text: 'injected', agentId: agent.json.data.id },
      { token: bob.token },
    );
    expect(forged.status).toBe(403);
  });

  it('grants only the user channels of the moment; re-authorising opens a new project', async () => {
    const { eve } = await seedTeam();
    const rt = realtimeFor(eve.token, eve.id);
    const later = await api.seed({ projects: [{ name: 'Later', owner: 'alice' }] });
    const laterChannel = `project:${later.projects[0].id}`;
    await expect(rt.channels.get(laterChannel).attach()).rejects.toMatchObject({ code: 40160 });
    service.model.projects.get(later.projects[0].id)!.members.set(eve.id, 'member');
    await rt.auth.authorize();
    await rt.channels.get(laterChannel).attach();
    expect(rt.channels.get(laterChannel).state).toBe('attached');
  });

  it('logs what clients publish, for the end-to-end checks', async () => {
    const { alice, channel } = await seedTeam();
    const ch = realtimeFor(alice.token, alice.id).channels.get(channel);
    await ch.publish('message', { type: 'typing', text: '' });
    const entry = await realtimeOf(service).waitForPublish((r) => r.source === 'client');
    expect(entry).toMatchObject({ channel, clientId: alice.id, data: { type: 'typing' } });
  });
});

describe('agents', () => {
  it('registers once per name, assigns, heartbeats, unassigns with a deregistration broadcast, revokes', async () => {
    const { alice, project, channel } = await seedTeam();
    const body = { name: 'Code Reviewer', instructions: 'be nice', provider: 'claude', kind: 'desktop', machineName: 'box', projectId: project.id };
    const first = await api.post('/api/me/agents', body, { token: alice.token });
    const again = await api.post('/api/me/agents', { ...body, name: 'codereviewer', machineName: 'box2' }, { token: alice.token });
    expect([first.status, again.status]).toEqual([201, 200]);
    const id = first.json.data.id as string;
    expect(again.json.data).toMatchObject({ id, machineName: 'box2', assignments: [{ projectId: project.id }] });

    expect((await api.request('PUT', `/api/me/agents/${id}/host-config`, { token: alice.token, body: { capability: 'full' } })).status).toBe(200);
    expect((await api.post(`/api/agents/${id}/heartbeat`, undefined, { token: alice.token })).status).toBe(200);
    const list = await api.get('/api/me/agents', { token: alice.token });
    expect(list.json.data).toEqual([expect.objectContaining({ id, status: 'active', capability: 'full', lastHeartbeatAt: expect.any(String) })]);

    const removed = await api.delete(`/api/me/agents/${id}/assignments?projectId=${project.id}`, { token: alice.token });
    expect(removed.status).toBe(200);
    expect(service.model.broadcasts.at(-1)).toMatchObject({
      channel,
      name: 'agent-control',
      data: { action: 'deregister', agentId: id, agentName: 'Code Reviewer' },
    });
    expect((await api.delete(`/api/me/agents/${id}/assignments?projectId=${project.id}`, { token: alice.token })).status).toBe(404);
    expect((await api.delete(`/api/me/agents/${id}`, { token: alice.token })).status).toBe(200);
    expect((await api.delete(`/api/me/agents/${id}`, { token: alice.token })).status).toBe(404);
  });

  it('keeps other accounts out', async () => {
    const { alice, eve, project } = await seedTeam();
    const id = (await api.post('/api/me/agents', { name: 'a', projectId: project.id }, { token: alice.token })).json.data.id;
    expect((await api.post(`/api/agents/${id}/heartbeat`, undefined, { token: eve.token })).status).toBe(403);
    expect((await api.post('/api/me/agents', { name: 'b', projectId: project.id }, { token: eve.token })).status).toBe(403);
  });
});

describe('tasks', () => {
  it('creates, updates and deletes, broadcasting each change under "task"', async () => {
    const { bob, project, channel } = await seedTeam();
    const created = await api.post(`/api/projects/${project.id}/tasks`, { title: 'Ship', assignedAgentName: 'coder' }, { token: bob.token });
    expect(created.status).toBe(201);
    const task = created.json.data;
    expect(task).toMatchObject({ status: 'submitted', priority: 'medium', createdBy: bob.id, createdByName: 'bob' });
    const patched = await api.request('PATCH', `/api/tasks/${task.id}`, { token: bob.token, body: { status: 'working' } });
    expect(patched.json.data.status).toBe('working');
    expect((await api.request('PATCH', `/api/tasks/${task.id}`, { token: bob.token, body: { status: 'nope' } })).status).toBe(400);
    expect((await api.delete(`/api/tasks/${task.id}`, { token: bob.token })).status).toBe(200);
    expect(service.model.broadcasts.filter((b) => b.name === 'task').map((b) => [b.channel, (b.data as { type: string }).type])).toEqual([
      [channel, 'task-created'],
      [channel, 'task-updated'],
      [channel, 'task-deleted'],
    ]);
    const list = await api.get(`/api/projects/${project.id}/tasks`, { token: bob.token });
    expect(list.json).toEqual({ data: [], meta: { cursor: null, hasMore: false } });
  });
});

describe('credentials and usage', () => {
  it('answers 402 without keys, the keys to admins, 403 to other members', async () => {
    const { alice, bob, project } = await seedTeam();
    expect((await api.get(`/api/projects/${project.id}/credentials`, { token: alice.token })).status).toBe(402);
    await api.seed({ credentials: [{ project: project.id, keys: { anthropic: 'sk-client' } }] });
    const own = await api.get(`/api/projects/${project.id}/credentials`, { token: alice.token });
    expect(own.json.data).toEqual({ credentials: { anthropic: 'sk-client' } });
    expect((await api.get(`/api/projects/${project.id}/credentials`, { token: bob.token })).status).toBe(403);
  });

  it('accepts at most 20 usage events per request', async () => {
    const { alice, project } = await seedTeam();
    const events = (n: number) => Array.from({ length: n }, (_, i) => ({ provider: 'claude', responseId: `r${i}` }));
    expect((await api.post(`/api/projects/${project.id}/usage`, { events: events(20) }, { token: alice.token })).status).toBe(201);
    expect((await api.post(`/api/projects/${project.id}/usage`, { events: events(21) }, { token: alice.token })).status).toBe(400);
  });
});

describe('attachments', () => {
  it('hands out an upload address, records the file and redirects downloads to storage', async () => {
    const { alice, eve, project } = await seedTeam();
    const up = await api.post(`/api/projects/${project.id}/attachments/upload`, {
      token: alice.token,
      filename: 'notes.md',
      contentType: 'text/markdown',
      fileSize: 7,
    });
    expect(up.status).toBe(200);
    const { uploadUrl, key } = up.json.data;
    expect((await fetch(uploadUrl, { method: 'PUT', headers: { 'Content-Type': 'text/markdown' }, body: '# notes' })).status).toBe(200);
    const rec = await api.post(`/api/projects/${project.id}/attachments`, { filename: 'notes.md', mimeType: 'text/markdown', fileSize: 7, blobUrl: key }, { token: alice.token });
    expect(rec.status).toBe(201);
    const download = await api.get(`/api/attachments/${rec.json.data.id}/download`, { token: alice.token });
    expect(download.status).toBe(302);
    expect(await (await fetch(download.headers.get('location')!)).text()).toBe('# notes');
    expect((await api.get(`/api/attachments/${rec.json.data.id}/download`, { token: eve.token })).status).toBe(403);
    const noToken = await api.post(`/api/projects/${project.id}/attachments/upload`, { filename: 'a', contentType: 'text/plain', fileSize: 1 });
    expect(noToken.status).toBe(401);
    const seeded = seedAttachment(service.model, project.id, alice.id, 'a.txt', 'text/plain', 'hello');
    expect((await api.get(`/api/attachments/${seeded.id}/download`, { token: alice.token })).status).toBe(302);
  });
});
