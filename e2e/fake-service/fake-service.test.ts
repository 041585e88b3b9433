import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ServiceClient } from './client.ts';
import { TERMS_VERSION } from './model.ts';
import type { FakeService } from './server.ts';
import { useFakeService } from './testing.ts';
import { type StaticServer, startStaticServer } from './static.ts';

let service: FakeService;
let api: ServiceClient;

useFakeService((started) => ({ service, api } = started));

async function seedAlice(extra: Record<string, unknown> = {}) {
  const seeded = await api.seed({ users: [{ username: 'alice', email: 'alice@example.com' }], ...extra });
  return { seeded, token: seeded.users[0].token as string, userId: seeded.users[0].id as string };
}

describe('accounts and sessions', () => {
  it('registers, signs in and checks the session', async () => {
    const registered = await api.post('/api/auth/register', {
      username: '  bob ',
      password: 'hunter22!',
      email: 'bob@example.com',
      acceptTerms: true,
      termsVersion: TERMS_VERSION,
    });
    expect(registered.status).toBe(201);
    expect(registered.json).toMatchObject({ username: 'bob' });

    const signedIn = await api.post('/api/auth/token', { username: 'bob', password: 'hunter22!' });
    expect(signedIn.status).toBe(200);
    expect(signedIn.json).toEqual({ token: expect.any(String), userId: registered.json.userId, username: 'bob' });

    const me = await api.get('/api/auth/me', { token: signedIn.json.token });
    expect(me.json).toMatchObject({
      userId: registered.json.userId,
      username: 'bob',
      email: 'bob@example.com',
      isStaff: false,
      terms: { accepted: true },
    });
  });

  it.each([
    ['a refused password', { username: 'alice', password: 'wrong-password' }, 401, 'INVALID_CREDENTIALS'],
    ['an unknown user', { username: 'nobody', password: 'password123' }, 401, 'INVALID_CREDENTIALS'],
    ['a missing password', { username: 'alice' }, 400, 'VALIDATION_ERROR'],
  ])('refuses sign-in with %s', async (_name, body, status, code) => {
    await seedAlice();
    const answer = await api.post('/api/auth/token', body);
    expect(answer.status).toBe(status);
    expect(answer.json.error).toMatchObject({ code, message: expect.any(String) });
  });

  it('reports validation problems as details.issues with paths', async () => {
    const answer = await api.post('/api/auth/register', {
      username: 'x',
      password: 'short',
      email: 'not-an-address',
      acceptTerms: true,
      termsVersion: TERMS_VERSION,
    });
    expect(answer.status).toBe(400);
    expect(answer.json.error.code).toBe('VALIDATION_ERROR');
    expect(answer.json.error.details.issues.map((i: { path: string[] }) => i.path)).toEqual([['username'], ['password'], ['email']]);
  });

  it('refuses a registration without the current terms, and a taken user name', async () => {
    await seedAlice();
    const base = { password: 'long-enough', acceptTerms: true, termsVersion: TERMS_VERSION };
    expect((await api.post('/api/auth/register', { ...base, username: 'carol', termsVersion: '2020-01-01' })).json.error.code).toBe(
      'TERMS_REQUIRED',
    );
    const taken = await api.post('/api/auth/register', { ...base, username: 'ALICE' });
    expect(taken.status).toBe(409);
  });

  it('answers 401 for a missing or revoked token, and signing out everywhere revokes all', async () => {
    const { token, userId } = await seedAlice();
    const second = service.model.issueSession(userId);
    expect((await api.get('/api/auth/me')).status).toBe(401);
    expect((await api.delete('/api/auth/sessions', { token })).json).toMatchObject({ revoked: 2 });
    for (const t of [token, second]) expect((await api.get('/api/auth/me', { token: t })).status).toBe(401);
  });

  it('resets a password through the mailed token, once, and signs the old sessions out', async () => {
    const { token } = await seedAlice();
    const unknown = await api.post('/api/auth/forgot-password', { email: 'stranger@example.com' });
    const known = await api.post('/api/auth/forgot-password', { email: ' alice@example.com ' });
    expect(unknown.status).toBe(200);
    expect(known.json).toEqual(unknown.json);
    const [mail] = await api.outbox();
    expect(mail).toMatchObject({ to: 'alice@example.com', kind: 'password-reset' });
    expect(mail.link).toBe(`http://127.0.0.1:4173/reset-password?token=${encodeURIComponent(mail.token)}`);

    const tooShort = await api.post('/api/auth/reset-password', { token: mail.token, newPassword: '1234567' });
    expect(tooShort.json.error.code).toBe('VALIDATION_ERROR');
    expect((await api.post('/api/auth/reset-password', { token: mail.token, newPassword: '12345678' })).status).toBe(200);
    expect((await api.post('/api/auth/reset-password', { token: mail.token, newPassword: '12345678' })).json.error.code).toBe(
      'INVALID_TOKEN',
    );
    expect((await api.get('/api/auth/me', { token })).status).toBe(401);
    expect((await api.post('/api/auth/token', { username: 'alice', password: '12345678' })).status).toBe(200);
  });

  it('refuses an expired reset token', async () => {
    await api.seed({ users: [{ username: 'alice' }], resetTokens: [{ user: 'alice', token: 'old', expired: true }] });
    expect((await api.post('/api/auth/reset-password', { token: 'old', newPassword: 'long-enough' })).json.error.code).toBe(
      'INVALID_TOKEN',
    );
  });

  it('records terms acceptance for the current version only', async () => {
    const seeded = await api.seed({ users: [{ username: 'dora', termsAccepted: false }] });
    const token = seeded.users[0].token;
    expect((await api.get('/api/auth/me', { token })).json.terms.accepted).toBe(false);
    const stale = await api.post('/api/me/accept-terms', { acceptTerms: true, termsVersion: '2025-01-01' }, { token });
    expect(stale.status).toBe(400);
    const accepted = await api.post('/api/me/accept-terms', { acceptTerms: true, termsVersion: TERMS_VERSION }, { token });
    expect(accepted.json).toEqual({ data: { accepted: true, termsVersion: TERMS_VERSION }, meta: {} });
    expect((await api.get('/api/auth/me', { token })).json.terms.accepted).toBe(true);
  });

  it('limits data exports to three a day', async () => {
    const { token } = await seedAlice();
    const statuses = [];
    for (let i = 0; i < 4; i++) statuses.push((await api.get('/api/me/export', { token })).status);
    expect(statuses).toEqual([200, 200, 200, 429]);
  });

  it('deletes an account after the confirmation its terms ask for', async () => {
    const { token } = await seedAlice({ orgs: [{ name: 'Solo', members: [{ user: 'alice' }] }] });
    const terms = await api.get('/api/me/account-deletion', { token });
    expect(terms.json.data).toMatchObject({ confirmWith: 'password', username: 'alice', blockers: [], orgsToDelete: [{ name: 'Solo' }] });
    expect((await api.request('DELETE', '/api/me', { token, body: { password: 'nope' } })).status).toBe(400);
    expect((await api.request('DELETE', '/api/me', { token, body: { password: 'password123' } })).status).toBe(200);
    expect((await api.get('/api/auth/me', { token })).status).toBe(401);
    expect(service.model.orgs.size).toBe(0);
  });
});

describe('organisations, projects and messages', () => {
  it('lists organisations and projects as bare objects, including org-admin projects', async () => {
    const seeded = await api.seed({
      users: [{ username: 'alice' }, { username: 'bob' }],
      orgs: [{ name: 'Acme', plan: 'team', members: [{ user: 'alice' }, { user: 'bob', role: 'member' }] }],
      projects: [
        { name: 'Mine', owner: 'alice', org: 'Acme', description: 'first' },
        { name: 'Bobs', owner: 'bob', org: 'Acme' },
      ],
    });
    const [alice, bob] = seeded.users;
    const orgs = await api.get('/api/orgs', { token: alice.token });
    expect(orgs.json.orgs).toEqual([expect.objectContaining({ name: 'Acme', plan: 'team', role: 'owner', slug: 'acme' })]);

    const aliceProjects = (await api.get('/api/projects', { token: alice.token })).json.projects;
    expect(aliceProjects.map((p: { name: string; role: string }) => [p.name, p.role])).toEqual([
      ['Mine', 'admin'],
      ['Bobs', 'org-admin'],
    ]);
    expect(aliceProjects[0]).toMatchObject({ description: 'first', ownerId: alice.id, ablyChannelName: `project:${aliceProjects[0].id}` });
    const bobProjects = (await api.get('/api/projects', { token: bob.token })).json.projects;
    expect(bobProjects.map((p: { name: string }) => p.name)).toEqual(['Bobs']);
  });

  it('creates an organisation and answers {org}', async () => {
    const { token } = await seedAlice();
    const created = await api.post('/api/orgs', { name: "alice's Workspace" }, { token });
    expect(created.status).toBe(201);
    expect(created.json.org).toMatchObject({ name: "alice's Workspace", plan: 'free', role: 'owner' });
    const blank = await api.post('/api/orgs', { name: '  ' }, { token });
    expect(blank.json.error.code).toBe('VALIDATION_ERROR');
  });

  it('pages messages newest first with an opaque cursor, and broadcasts what it stores', async () => {
    const seeded = await api.seed({
      users: [{ username: 'alice' }],
      projects: [{ name: 'Chat', owner: 'alice' }],
      messages: Array.from({ length: 5 }, (_, i) => ({ project: 'Chat', from: 'alice', text: `m${i}` })),
    });
    const { token } = seeded.users[0];
    const projectId = seeded.projects[0].id;
    const first = await api.get(`/api/projects/${projectId}/messages?limit=3`, { token });
    expect(first.json.data.map((m: { text: string }) => m.text)).toEqual(['m4', 'm3', 'm2']);
    expect(first.json.meta).toEqual({ cursor: expect.any(String), hasMore: true });
    const second = await api.get(`/api/projects/${projectId}/messages?limit=3&before=${first.json.meta.cursor}`, { token });
    expect(second.json.data.map((m: { text: string }) => m.text)).toEqual(['m1', 'm0']);
    expect(second.json.meta).toEqual({ cursor: null, hasMore: false });

    const id = '0b8a3c52-5f1e-4c55-9c43-2a3e3b3f0d11';
    const stored = await api.post(`/api/projects/${projectId}/messages`, { id, type: 'message', text: 'hello' }, { token });
    expect(stored.status).toBe(201);
    expect(stored.json.data).toMatchObject({ id, projectId, senderType: 'user', senderName: 'alice', text: 'hello', type: 'message' });
    expect((await api.post(`/api/projects/${projectId}/messages`, { id, text: 'again' }, { token })).status).toBe(409);
    expect(service.model.broadcasts).toEqual([
      expect.objectContaining({
        channel: `project:${projectId}`,
        name: 'message',
        data: expect.objectContaining({ type: 'message', messageId: id, from: seeded.users[0].id, fromUsername: 'alice' }),
      }),
    ]);
  });

  it('keeps a project from users outside it', async () => {
    const seeded = await api.seed({ users: [{ username: 'alice' }, { username: 'eve' }], projects: [{ name: 'P', owner: 'alice' }] });
    const answer = await api.get(`/api/projects/${seeded.projects[0].id}/messages`, { token: seeded.users[1].token });
    expect(answer.status).toBe(403);
  });
});

describe('attachments', () => {
  it('stores and serves uploaded bytes exactly, through the download redirect', async () => {
    const { token } = await seedAlice({ projects: [{ name: 'Site', owner: 'alice' }] });
    const projectId = (await api.get('/api/projects', { token })).json.projects[0].id as string;
    // Every byte value, including those that are not UTF-8 on their own.
    const bytes = Buffer.from(Array.from({ length: 512 }, (_, i) => i % 256));
    const prepared = await api.post(`/api/projects/${projectId}/attachments/upload`, {
      token,
      filename: 'all.bin',
      contentType: 'application/octet-stream',
      fileSize: bytes.length,
    });
    const { uploadUrl, key } = prepared.json.data;
    const put = await fetch(uploadUrl, { method: 'PUT', headers: { 'Content-Type': 'application/octet-stream' }, body: bytes });
    expect(put.status).toBe(200);
    const record = await api.post(
      `/api/projects/${projectId}/attachments`,
      { blobUrl: key, filename: 'all.bin', mimeType: 'application/octet-stream' },
      { token },
    );
    expect(record.json.data.fileSize).toBe(512);
    const download = await fetch(`${service.url}/api/attachments/${record.json.data.id}/download`, {
      headers: { Authorization: `Bearer ${token}` },
    });
    expect(download.status).toBe(200);
    expect(download.headers.get('content-type')).toBe('application/octet-stream');
    expect(Buffer.from(await download.arrayBuffer()).equals(bytes)).toBe(true);
  });
});

describe('invitations', () => {
  const seedInvites = () =>
    api.seed({
      users: [{ username: 'owner' }, { username: 'joiner' }],
      orgs: [{ name: 'Acme', members: [{ user: 'owner' }] }],
      projects: [{ name: 'Site', owner: 'owner', description: 'The web site' }],
      orgInvites: [
        { org: 'Acme', token: 'org/tok en', role: 'admin' },
        { org: 'Acme', token: 'old', expired: true },
        { org: 'Acme', token: 'full', exhausted: true },
      ],
      projectInvites: [
        { project: 'Site', token: 'proj-1' },
        { project: 'Site', token: 'watch', role: 'observer' },
      ],
    });

  it('looks invitations up without a session, with percent-encoded tokens', async () => {
    await seedInvites();
    const org = await api.get(`/api/invites/${encodeURIComponent('org/tok en')}`);
    expect(org.json.data).toMatchObject({ orgName: 'Acme', role: 'admin', expired: false, exhausted: false });
    expect((await api.get('/api/invites/old')).json.data).toMatchObject({ expired: true });
    expect((await api.get('/api/invites/full')).json.data).toMatchObject({ exhausted: true });
    const project = await api.get('/api/invites/project/proj-1');
    expect(project.json.data).toMatchObject({ projectName: 'Site', projectDescription: 'The web site', role: 'member' });
    expect((await api.get('/api/invites/nope')).status).toBe(404);
  });

  it('accepts once, then answers 409; refuses expired and exhausted links', async () => {
    const seeded = await seedInvites();
    const token = seeded.users[1].token;
    const path = `/api/invites/${encodeURIComponent('org/tok en')}/accept`;
    expect((await api.post(path)).status).toBe(401);
    expect((await api.post(path, undefined, { token })).status).toBe(200);
    expect((await api.post(path, undefined, { token })).status).toBe(409);
    expect((await api.post('/api/invites/old/accept', undefined, { token })).json.error.code).toBe('INVITE_EXPIRED');
    expect((await api.post('/api/invites/full/accept', undefined, { token })).json.error.code).toBe('INVITE_EXHAUSTED');

    expect((await api.post('/api/invites/project/proj-1/accept', undefined, { token })).status).toBe(200);
    expect((await api.post('/api/invites/project/proj-1/accept', undefined, { token })).status).toBe(409);
    const projects = (await api.get('/api/projects', { token })).json.projects;
    expect(projects).toEqual([expect.objectContaining({ name: 'Site', role: 'member' })]);
  });
});

describe('routing, errors and CORS', () => {
  it.each([
    ['an unknown route', 'GET', '/api/nothing-here', 404, 'NOT_FOUND'],
    ['a route offered for another method', 'PUT', '/api/auth/token', 405, 'METHOD_NOT_ALLOWED'],
  ])('answers %s with the structured error form', async (_name, method, path, status, code) => {
    const answer = await api.request(method, path);
    expect(answer.status).toBe(status);
    expect(answer.json.error.code).toBe(code);
  });

  it('names the offered methods on a 405', async () => {
    expect((await api.request('PUT', '/api/auth/token')).headers.get('allow')).toBe('POST');
  });

  it('answers a body that is not JSON with 400', async () => {
    const answer = await api.post('/api/auth/token', '{"username":', { headers: { 'Content-Type': 'application/json' } });
    expect(answer.status).toBe(400);
    expect(answer.json.error.code).toBe('INVALID_JSON');
  });

  it.each([
    ['the desktop origin', 'vostrel://localhost', true],
    ['the web build', 'http://127.0.0.1:4173', true],
    ['another loopback port', 'http://127.0.0.1:5174', true],
    ['a foreign site', 'https://example.com', false],
  ])('preflight from %s', async (_name, origin, allowed) => {
    const answer = await api.request('OPTIONS', '/api/auth/me', {
      headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' },
    });
    expect(answer.status).toBe(allowed ? 204 : 403);
    expect(answer.headers.get('access-control-allow-origin')).toBe(allowed ? origin : null);
    if (allowed) expect(answer.headers.get('access-control-allow-headers')).toBe('authorization');
  });

  it('puts CORS headers on errors too, so the page can read the status', async () => {
    const answer = await api.get('/api/auth/me', { headers: { Origin: 'vostrel://localhost' } });
    expect(answer.status).toBe(401);
    expect(answer.headers.get('access-control-allow-origin')).toBe('vostrel://localhost');
  });
});

describe('fault injection', () => {
  it.each([
    ['error-object', 'application/json', (a: any) => expect(a.json).toEqual({ error: { code: 'NOPE', message: 'broken' } })],
    ['error-text', 'application/json', (a: any) => expect(a.json).toEqual({ error: 'broken' })],
    ['text', 'text/plain', (a: any) => expect(a.text).toBe('broken')],
    ['html', 'text/html', (a: any) => expect(a.text).toMatch(/^<!DOCTYPE html>.*<p>broken<\/p>/s)],
    ['empty', null, (a: any) => expect(a.text).toBe('')],
  ] as const)('answers in the %s form', async (form, type, check) => {
    await api.fault({ path: '/api/auth/me', status: 503, body: form, code: 'NOPE', message: 'broken' });
    const answer = await api.get('/api/auth/me', { headers: { Origin: 'http://127.0.0.1:4173' } });
    expect(answer.status).toBe(503);
    expect(answer.headers.get('content-type')?.split(';')[0] ?? null).toBe(type);
    expect(answer.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:4173');
    check(answer);
  });

  it.each([
    [401, 'UNAUTHORIZED'],
    [402, 'PLAN_REQUIRED'],
    [403, 'FORBIDDEN'],
    [429, 'RATE_LIMIT_EXCEEDED'],
  ])('gives a %i its usual code', async (status, code) => {
    await api.fault({ method: 'GET', path: '/api/orgs/:orgId/stats', status });
    const answer = await api.get('/api/orgs/some-org/stats?range=7d');
    expect(answer.status).toBe(status);
    expect(answer.json.error.code).toBe(code);
  });

  it('sends a verbatim JSON body, honours method and times, then lets requests through', async () => {
    const { token } = await seedAlice();
    await api.fault({ method: 'POST', path: '/api/orgs', status: 500, body: 'json', json: { oops: true }, times: 1 });
    expect((await api.get('/api/orgs', { token })).status).toBe(200);
    expect((await api.post('/api/orgs', { name: 'A' }, { token })).json).toEqual({ oops: true });
    expect((await api.post('/api/orgs', { name: 'A' }, { token })).status).toBe(201);
  });

  it('matches wildcard paths', async () => {
    await api.fault({ path: '/api/*', status: 500 });
    expect((await api.get('/api/billing/plans')).status).toBe(500);
    expect((await api.get('/api/auth/me')).status).toBe(500);
  });

  it('delays a request and then answers it from the route', async () => {
    await api.fault({ path: '/api/billing/plans', delayMs: 150 });
    const started = Date.now();
    const answer = await api.get('/api/billing/plans');
    expect(Date.now() - started).toBeGreaterThanOrEqual(140);
    expect(answer.json.plans.map((p: { id: string }) => p.id)).toEqual(['free', 'pro', 'team', 'agency-starter']);
  });

  it('drops the connection without an answer', async () => {
    const fault = await api.fault({ path: '/api/auth/me', drop: true, times: 1 });
    await expect(api.get('/api/auth/me')).rejects.toThrow();
    expect((await api.get('/api/auth/me')).status).toBe(401);
    const log = await api.requests({ path: '/api/auth/me' });
    expect(log.map((e) => [e.status, e.fault])).toEqual([
      [null, fault.id],
      [401, null],
    ]);
  });

  it('refuses a malformed fault', async () => {
    const answer = await api.post('/__test/faults', { path: 'api/x', status: 42, body: 'xml' });
    expect(answer.status).toBe(400);
    expect(answer.json.error.message).toMatch(/path.*status.*body/);
  });
});

describe('request log and control endpoints', () => {
  it('logs requests with method, query, headers and body, but not the control calls', async () => {
    await seedAlice();
    await api.post('/api/auth/token?via=test?really', { username: 'alice', password: 'password123' }, { headers: { Origin: 'vostrel://localhost' } });
    await api.get('/api/billing/plans');
    const log = await api.requests();
    expect(log).toHaveLength(2);
    expect(log[0]).toMatchObject({
      method: 'POST',
      path: '/api/auth/token',
      query: { via: 'test?really' },
      body: { username: 'alice', password: 'password123' },
      status: 200,
      fault: null,
    });
    expect(log[0].headers.origin).toBe('vostrel://localhost');
    expect(await api.requests({ method: 'GET', path: '/api/billing/*' })).toHaveLength(1);
    await api.clearLog();
    expect(await api.requests()).toEqual([]);
  });

  it('refuses seed documents with unknown keys or references', async () => {
    expect((await api.post('/__test/seed', { user: [] })).json.error.message).toBe('unknown seed key "user"');
    expect((await api.post('/__test/seed', { projects: [{ name: 'P', owner: 'ghost' }] })).json.error.message).toBe(
      'unknown user "ghost"',
    );
  });

  it('loads the demo seed document', async () => {
    const doc = JSON.parse(await readFile(new URL('./demo-seed.json', import.meta.url), 'utf8'));
    const created = await api.seed(doc);
    expect(created.users.map((u: { username: string }) => u.username)).toEqual(['alice', 'bob', 'newcomer']);
  });

  it('lets a module add its own seed key', async () => {
    service.registerSeeder('widgets', (model, items) => {
      model.slot('widgets', () => [] as unknown[]).push(...items);
      return items.map((_, i) => ({ index: i }));
    });
    expect((await api.seed({ widgets: ['a', 'b'] })).widgets).toEqual([{ index: 0 }, { index: 1 }]);
    expect(service.model.slot('widgets', () => [])).toEqual(['a', 'b']);
    await api.reset();
    expect(service.model.slot('widgets', () => [])).toEqual([]);
  });

  it('signs in through the stand-in GitHub flow', async () => {
    const start = await api.get('/api/auth/github/start?client=web&terms=2026-10-29&redirect=%2Fclaim%2Fabc');
    expect(start.status).toBe(302);
    const location = new URL(start.headers.get('location')!);
    expect(location.origin + location.pathname + location.search).toBe('http://127.0.0.1:4173/login?redirect=%2Fclaim%2Fabc');
    const code = new URLSearchParams(location.hash.slice(1)).get('gh_code');
    const exchanged = await api.post('/api/auth/github/exchange', { code });
    expect(exchanged.json).toMatchObject({ token: expect.any(String), username: 'octocat' });
    expect((await api.post('/api/auth/github/exchange', { code })).status).toBe(400);

    await api.seed({ github: { error: 'GitHub said no' } });
    const refused = new URL((await api.get('/api/auth/github/start?client=web')).headers.get('location')!);
    expect(new URLSearchParams(refused.hash.slice(1)).get('gh_error')).toBe('GitHub said no');
  });
});

describe('upgrade registration', () => {
  it('hands an upgrade request to the first handler that claims it', async () => {
    const seen: string[] = [];
    service.registerUpgrade((req, socket) => {
      if (req.url !== '/realtime') return false;
      seen.push(req.url);
      socket.end('HTTP/1.1 101 Switching Protocols\r\nUpgrade: test\r\nConnection: Upgrade\r\n\r\n');
      return true;
    });
    const upgrade = (path: string) =>
      new Promise<number>((resolve, reject) => {
        const req = httpRequest(`${service.url}${path}`, { headers: { Connection: 'Upgrade', Upgrade: 'test' } });
        req.on('upgrade', (res, socket) => {
          socket.destroy();
          resolve(res.statusCode!);
        });
        req.on('response', (res) => resolve(res.statusCode!));
        req.on('error', reject);
        req.end();
      });
    expect(await upgrade('/realtime')).toBe(101);
    expect(await upgrade('/elsewhere')).toBe(404);
    expect(seen).toEqual(['/realtime']);
  });
});

describe('static web server', () => {
  let dir: string;
  let web: StaticServer;

  beforeAll(async () => {
    dir = await mkdtemp(join(tmpdir(), 'vostrel-static-'));
    await mkdir(join(dir, 'assets'));
    await writeFile(join(dir, 'index.html'), '<!doctype html><div id="root"></div>');
    await writeFile(join(dir, 'assets', 'app.js'), 'console.log(1)');
    await writeFile(join(dir, '..', 'vostrel-secret.txt'), 'outside');
    web = await startStaticServer({ root: dir, port: 0 });
  });
  afterAll(async () => {
    await web.close();
    await rm(dir, { recursive: true, force: true });
    await rm(join(dir, '..', 'vostrel-secret.txt'), { force: true });
  });

  it.each([
    ['/', 200, 'text/html', '<!doctype html>'],
    ['/login?redirect=%2Fapp', 200, 'text/html', '<!doctype html>'],
    ['/invite/abc%2Fdef', 200, 'text/html', '<!doctype html>'],
    ['/portal/eyJ0.eyJz.sig', 404, 'text/plain', 'Not found'],
    ['/assets/app.js', 200, 'text/javascript', 'console.log(1)'],
    ['/assets/missing.js', 404, 'text/plain', 'Not found'],
    ['/%2E%2E/vostrel-secret.txt', 404, 'text/plain', 'Not found'],
    ['/__blank', 200, 'text/html', '<!DOCTYPE html><title></title>'],
  ])('GET %s', async (path, status, type, start) => {
    const res = await fetch(web.url + path);
    expect(res.status).toBe(status);
    expect(res.headers.get('content-type')).toContain(type);
    expect(await res.text()).toMatch(new RegExp(`^${start.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  });

  it('answers a navigation to a dotted address with the app', async () => {
    const res = await fetch(`${web.url}/portal/eyJ0.eyJz.sig`, { headers: { Accept: 'text/html,application/xhtml+xml' } });
    expect(res.status).toBe(200);
    expect(await res.text()).toBe('<!doctype html><div id="root"></div>');
  });
});
