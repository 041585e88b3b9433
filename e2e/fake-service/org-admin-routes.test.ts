// The routes an organisation's admins use: members, invitation links, API keys,
// and billing (subscription, invoices, checkout paid, portal).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { snippet } from '../../frontend/src/features/orgs/apiKeyRules.ts';
import type { ServiceClient } from './client.ts';
import type { FakeService } from './server.ts';
import { useFakeService } from './testing.ts';

let service: FakeService;
let api: ServiceClient;

useFakeService((started) => ({ service, api } = started));

async function seedOrg(extra: Record<string, unknown> = {}) {
  const seeded = await api.seed({
    users: [{ username: 'olga' }, { username: 'ben' }, { username: 'mia' }],
    orgs: [{ name: 'Acme', members: [{ user: 'olga' }, { user: 'mia', role: 'member' }] }],
    ...extra,
  });
  const [olga, ben, mia] = seeded.users;
  return { orgId: seeded.orgs[0].id as string, olga: olga.token as string, ben: ben.token as string, mia: mia.token as string, benId: ben.id, seeded };
}

describe('members', () => {
  it('adds by user name, lists, and removes', async () => {
    const { orgId, olga, benId } = await seedOrg();
    const added = await api.post(`/api/orgs/${orgId}/members`, { username: 'BEN', role: 'admin' }, { token: olga });
    expect(added.status).toBe(201);
    expect(added.json).toEqual({ member: { userId: benId, username: 'ben', role: 'admin' } });
    const listed = await api.get(`/api/orgs/${orgId}/members`, { token: olga });
    expect(listed.json.members.map((m: { username: string; role: string }) => `${m.username}:${m.role}`)).toEqual(['olga:owner', 'mia:member', 'ben:admin']);
    expect((await api.delete(`/api/orgs/${orgId}/members/${benId}`, { token: olga })).status).toBe(200);
    expect((await api.get(`/api/orgs/${orgId}/members`, { token: olga })).json.members).toHaveLength(2);
  });

  it.each([
    ['an unknown user', 'olga', { username: 'nobody' }, 404],
    ['an existing member', 'olga', { username: 'mia' }, 409],
    ['an empty name', 'olga', { username: '  ' }, 400],
    ['a role that is not offered', 'olga', { username: 'ben', role: 'owner' }, 400],
    ['a plain member adding', 'mia', { username: 'ben' }, 403],
  ])('refuses adding %s', async (_name, who, body, status) => {
    const tokens = await seedOrg();
    const answer = await api.post(`/api/orgs/${tokens.orgId}/members`, body, { token: tokens[who as 'olga'] });
    expect(answer.status).toBe(status);
  });

  it('never removes an owner', async () => {
    const { orgId, olga, seeded } = await seedOrg();
    await api.post(`/api/orgs/${orgId}/members`, { username: 'ben', role: 'admin' }, { token: olga });
    const answer = await api.delete(`/api/orgs/${orgId}/members/${seeded.users[0].id}`, { token: seeded.users[1].token });
    expect(answer.status).toBe(403);
  });
});

describe('invitation links', () => {
  it('creates with an expiry, lists, accepts as another user, and revokes', async () => {
    const { orgId, olga, ben } = await seedOrg();
    const created = await api.post(`/api/orgs/${orgId}/invites`, { role: 'admin', expiresInHours: 24 }, { token: olga });
    expect(created.status).toBe(201);
    const { invites } = (await api.get(`/api/orgs/${orgId}/invites`, { token: olga })).json;
    expect(invites).toEqual([
      { id: expect.any(String), token: expect.any(String), role: 'admin', useCount: 0, maxUses: null, expiresAt: expect.any(String), createdAt: expect.any(String) },
    ]);
    const hours = (Date.parse(invites[0].expiresAt) - Date.now()) / 3_600_000;
    expect(hours).toBeGreaterThan(23.9);
    expect((await api.post(`/api/invites/${invites[0].token}/accept`, undefined, { token: ben })).status).toBe(200);
    expect((await api.get(`/api/orgs/${orgId}/invites`, { token: olga })).json.invites[0].useCount).toBe(1);
    expect((await api.delete(`/api/orgs/${orgId}/invites/${invites[0].id}`, { token: olga })).status).toBe(200);
    expect((await api.get(`/api/orgs/${orgId}/invites`, { token: olga })).json.invites).toEqual([]);
  });

  it.each([[0], [1.5], ['24'], [24 * 366]])('refuses the expiry %j', async (hours) => {
    const { orgId, olga } = await seedOrg();
    expect((await api.post(`/api/orgs/${orgId}/invites`, { role: 'member', expiresInHours: hours }, { token: olga })).status).toBe(400);
  });

  it('keeps invitations from plain members', async () => {
    const { orgId, mia } = await seedOrg();
    expect((await api.get(`/api/orgs/${orgId}/invites`, { token: mia })).status).toBe(403);
  });
});

describe('API keys', () => {
  it('answers the full key once, then only its prefix; revokes, then deletes', async () => {
    const { orgId, olga } = await seedOrg();
    const created = await api.post(`/api/orgs/${orgId}/api-keys`, { name: 'CI', preset: 'read-only' }, { token: olga });
    expect(created.status).toBe(201);
    const key = created.json.data;
    expect(key.key).toMatch(/^vs_/);
    expect(key.key.startsWith(key.prefix)).toBe(true);
    expect(key).toMatchObject({ name: 'CI', status: 'active', scopes: ['messages:read', 'agents:read'], lastUsedAt: null });
    const listed = (await api.get(`/api/orgs/${orgId}/api-keys`, { token: olga })).json.data;
    expect(listed).toHaveLength(1);
    expect(JSON.stringify(listed)).not.toContain(key.key);

    expect((await api.delete(`/api/orgs/${orgId}/api-keys/${key.id}?permanent=true`, { token: olga })).status).toBe(409);
    expect((await api.delete(`/api/orgs/${orgId}/api-keys/${key.id}`, { token: olga })).json.data).toMatchObject({ status: 'revoked', revokedAt: expect.any(String) });
    expect((await api.delete(`/api/orgs/${orgId}/api-keys/${key.id}?permanent=true`, { token: olga })).status).toBe(200);
    expect((await api.get(`/api/orgs/${orgId}/api-keys`, { token: olga })).json.data).toEqual([]);
  });

  it.each([
    ['an unknown preset', { name: 'x', preset: 'root' }, 400],
    ['no name', { preset: 'read-only' }, 400],
  ])('refuses a key with %s', async (_n, body, status) => {
    const { orgId, olga } = await seedOrg();
    expect((await api.post(`/api/orgs/${orgId}/api-keys`, body, { token: olga })).status).toBe(status);
  });

  it('keeps keys from plain members', async () => {
    const { orgId, mia } = await seedOrg();
    expect((await api.get(`/api/orgs/${orgId}/api-keys`, { token: mia })).status).toBe(403);
  });
});

describe('posting with an API key', () => {
  const run = promisify(execFile);

  it.each([
    ['curl', 'bash', (code: string) => ['-c', code]],
    ['node', 'node', (code: string) => ['--input-type=module', '-e', `${code}\nif (!response.ok) process.exit(1);`]],
  ] as const)('the %s snippet of a new key posts into a project of the organisation', async (language, program, args) => {
    const { orgId, olga } = await seedOrg({ projects: [{ name: 'Ops', owner: 'olga', org: 'Acme' }] });
    const project = [...service.model.projects.values()][0]!;
    const { key } = (await api.post(`/api/orgs/${orgId}/api-keys`, { name: 'CI', preset: 'agent-operator' }, { token: olga })).json.data;
    const code = snippet(language, { base: service.url, projectId: project.id, key: { kind: 'env' } });
    await run(program, args(code), { env: { ...process.env, VOSTREL_API_KEY: key } });
    const [message] = service.model.messages.get(project.id)!;
    expect(message).toMatchObject({ text: 'Hello from my agent', senderName: 'API', senderType: 'agent' });
  });

  it.each([
    ['a read-only key', 'read-only', 'Ops', 403],
    ['a project outside the organisation', 'agent-operator', 'Elsewhere', 404],
  ])('refuses %s', async (_name, preset, projectName, status) => {
    const { orgId, olga } = await seedOrg({ projects: [{ name: 'Ops', owner: 'olga', org: 'Acme' }, { name: 'Elsewhere', owner: 'olga' }] });
    const project = [...service.model.projects.values()].find((p) => p.name === projectName)!;
    const { key } = (await api.post(`/api/orgs/${orgId}/api-keys`, { name: 'k', preset }, { token: olga })).json.data;
    const answer = await api.post(`/api/projects/${project.id}/messages`, { text: 'hi' }, { headers: { 'X-API-Key': key } });
    expect(answer.status).toBe(status);
  });

  it('refuses a revoked key', async () => {
    const { orgId, olga } = await seedOrg({ projects: [{ name: 'Ops', owner: 'olga', org: 'Acme' }] });
    const project = [...service.model.projects.values()][0]!;
    const { id, key } = (await api.post(`/api/orgs/${orgId}/api-keys`, { name: 'k' }, { token: olga })).json.data;
    await api.delete(`/api/orgs/${orgId}/api-keys/${id}`, { token: olga });
    expect((await api.post(`/api/projects/${project.id}/messages`, { text: 'hi' }, { headers: { 'X-API-Key': key } })).status).toBe(401);
  });
});

describe('billing', () => {
  it('has no subscription on free, and no portal to open', async () => {
    const { orgId, olga } = await seedOrg();
    expect((await api.get(`/api/billing/subscription?orgId=${orgId}`, { token: olga })).json).toEqual({ subscription: null, paymentFailed: false, billingStatus: null });
    expect((await api.post('/api/billing/portal', { orgId }, { token: olga })).status).toBe(400);
  });

  it('puts the organisation on the plan once the checkout is paid, with an invoice', async () => {
    const { orgId, olga } = await seedOrg();
    const { url } = (await api.post('/api/billing/checkout', { orgId, plan: 'team', quantity: 3 }, { token: olga })).json;
    const paid = await api.request('POST', new URL(url).pathname + '/pay');
    expect(paid.status).toBe(303);
    expect(paid.headers.get('location')).toMatch(/\/app#settings\/billing$/);
    expect((await api.get('/api/orgs', { token: olga })).json.orgs[0].plan).toBe('team');
    const sub = (await api.get(`/api/billing/subscription?orgId=${orgId}`, { token: olga })).json;
    expect(sub.subscription).toMatchObject({ status: 'active', plan: 'team', quantity: 3, cancelAt: null });
    const { invoices } = (await api.get(`/api/billing/invoices?orgId=${orgId}`, { token: olga })).json;
    expect(invoices).toEqual([expect.objectContaining({ amount: 8700, currency: 'usd', status: 'paid', pdfUrl: expect.stringMatching(/\.pdf$/) })]);
    expect((await api.get(new URL(invoices[0].pdfUrl).pathname)).headers.get('content-type')).toBe('application/pdf');
    const portal = (await api.post('/api/billing/portal', { orgId }, { token: olga })).json;
    expect((await api.get(new URL(portal.url).pathname)).text).toContain('Billing portal: Acme');
  });

  it('reports a failed payment seeded for the organisation', async () => {
    const { orgId, olga } = await seedOrg({ billing: [{ org: 'Acme', subscription: {}, billingStatus: 'past_due' }] });
    expect((await api.get(`/api/billing/subscription?orgId=${orgId}`, { token: olga })).json).toMatchObject({ paymentFailed: true, billingStatus: 'past_due' });
  });

  it('keeps billing from plain members', async () => {
    const { orgId, mia } = await seedOrg();
    expect((await api.get(`/api/billing/invoices?orgId=${orgId}`, { token: mia })).status).toBe(403);
  });
});

describe('moving a project into an organisation', () => {
  it('moves a project of its admin, and refuses an organisation the mover does not administer', async () => {
    const { orgId, olga, mia } = await seedOrg({ projects: [{ name: 'Solo', owner: 'olga' }, { name: 'Mine', owner: 'mia' }] });
    const [solo, mine] = [...service.model.projects.values()];
    const moved = await api.request('PATCH', `/api/projects/${solo.id}`, { token: olga, body: { orgId } });
    expect(moved.status).toBe(200);
    expect(moved.json.project.orgId).toBe(orgId);
    expect((await api.request('PATCH', `/api/projects/${mine.id}`, { token: mia, body: { orgId } })).status).toBe(403);
  });
});
