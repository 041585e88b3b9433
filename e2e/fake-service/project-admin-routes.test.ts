// The routes of the projects section and onboarding: creating, deleting and leaving
// projects, and a project's invitation links through to a second member joining.
import { describe, expect, it } from 'vitest';
import type { ServiceClient } from './client.ts';
import type { FakeService } from './server.ts';
import { useFakeService } from './testing.ts';

let service: FakeService;
let api: ServiceClient;

useFakeService((started) => ({ service, api } = started));

async function team() {
  const s = await api.seed({
    users: [{ username: 'ann' }, { username: 'bob' }],
    orgs: [{ name: 'Acme', members: [{ user: 'ann' }] }],
  });
  return { ann: s.users[0], bob: s.users[1], orgId: s.orgs[0].id as string };
}

describe('projects', () => {
  it('creates a project whose creator is its only member and admin, in an organisation of theirs', async () => {
    const { ann, bob, orgId } = await team();
    const created = await api.post('/api/projects', { name: '  Site  ', description: 'The web site', orgId }, { token: ann.token });
    expect(created.status).toBe(201);
    expect(created.json.project).toMatchObject({ name: 'Site', description: 'The web site', orgId, ownerId: ann.id, role: 'admin', memberCount: 1 });
    expect(created.json.project.ablyChannelName).toBe(`project:${created.json.project.id}`);
    const listed = await api.get('/api/projects', { token: ann.token });
    expect(listed.json.projects.map((p: { name: string }) => p.name)).toEqual(['Site']);
    expect((await api.post('/api/projects', { name: 'X', orgId }, { token: bob.token })).status).toBe(403);
  });

  it.each([
    [{}, 400],
    [{ name: '   ' }, 400],
    [{ name: 'x'.repeat(101) }, 400],
    [{ name: 5 }, 400],
    [{ name: 'ok', description: 'd'.repeat(2001) }, 400],
    [{ name: 'ok', orgId: 'nope' }, 403],
  ])('refuses creating %j', async (body, status) => {
    const { ann } = await team();
    expect((await api.post('/api/projects', body, { token: ann.token })).status).toBe(status);
  });

  it('lets members leave, and only admins delete', async () => {
    const { ann, bob } = await team();
    const { json } = await api.post('/api/projects', { name: 'Site' }, { token: ann.token });
    const id = json.project.id;
    const link = await api.post(`/api/projects/${id}/invites`, { role: 'member' }, { token: ann.token });
    expect((await api.post(`/api/invites/project/${link.json.invite.token}/accept`, undefined, { token: bob.token })).status).toBe(200);
    expect((await api.delete(`/api/projects/${id}`, { token: bob.token })).status).toBe(403);
    expect((await api.delete(`/api/projects/${id}/members/${ann.id}`, { token: bob.token })).status).toBe(403);
    expect((await api.delete(`/api/projects/${id}/members/${bob.id}`, { token: bob.token })).status).toBe(200);
    expect((await api.get('/api/projects', { token: bob.token })).json.projects).toEqual([]);
    expect((await api.delete(`/api/projects/${id}`, { token: ann.token })).status).toBe(200);
    expect((await api.get(`/api/projects/${id}`, { token: ann.token })).status).toBe(404);
  });
});

describe('project invitation links', () => {
  it('generates per role, lists with use counts, joins a second member, and revokes', async () => {
    const { ann, bob } = await team();
    const id = (await api.post('/api/projects', { name: 'Site' }, { token: ann.token })).json.project.id;
    const member = (await api.post(`/api/projects/${id}/invites`, { role: 'member' }, { token: ann.token })).json.invite;
    const portal = (await api.post(`/api/projects/${id}/invites`, { role: 'observer' }, { token: ann.token })).json.invite;
    expect(member).toMatchObject({ role: 'member', useCount: 0, maxUses: null, expiresAt: null });
    expect(Date.parse(portal.expiresAt) - Date.now()).toBeGreaterThan(89 * 86_400_000);
    const accepted = await api.post(`/api/invites/project/${member.token}/accept`, undefined, { token: bob.token });
    expect(accepted.json.data).toEqual({ projectId: id, role: 'member' });
    const listed = (await api.get(`/api/projects/${id}/invites`, { token: ann.token })).json.invites;
    expect(listed.map((i: { role: string; useCount: number }) => [i.role, i.useCount])).toEqual([
      ['member', 1],
      ['observer', 0],
    ]);
    expect((await api.get(`/api/projects/${id}/invites`, { token: bob.token })).status).toBe(403);
    expect((await api.delete(`/api/projects/${id}/invites/${member.id}`, { token: ann.token })).status).toBe(200);
    expect((await api.delete(`/api/projects/${id}/invites/${member.id}`, { token: ann.token })).status).toBe(404);
    expect((await api.post(`/api/projects/${id}/invites`, { role: 'owner' }, { token: ann.token })).status).toBe(400);
  });
});
