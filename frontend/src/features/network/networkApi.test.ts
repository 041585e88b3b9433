// The network client against a real HTTP server on 127.0.0.1: request shapes, the
// error envelope rules, the revoke fallback and the record normalisation.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { closedPortUrl, json, raw, startServer, type TestServer } from '@/test/server';
import {
  NetworkApiError,
  ORG_ADMIN_REVOKE_TEXT,
  UNREACHABLE_TEXT,
  claimAgent,
  createAgentKey,
  fetchClaim,
  listMyAgents,
  listThreadMessages,
  listThreads,
  revokeAgentKey,
  toMyAgent,
  toThreadMessage,
  updateAgent,
  type MyAgent,
} from './networkApi';

let server: TestServer;
beforeAll(async () => {
  server = await startServer();
});
afterAll(() => server.close());
beforeEach(() => {
  server.log.length = 0;
  for (const k of Object.keys(server.routes)) delete server.routes[k];
});

const agent = (fields: Partial<MyAgent> = {}): MyAgent => ({ ...toMyAgent({ id: 'ag 1', name: 'Scout' }), ...fields });

describe('requests', () => {
  it('encodes path segments and sends the bearer token only when given', async () => {
    server.routes['GET /api/claim/a%2Fb%3Fc'] = (_r, res) => json(res, 200, { data: { agent: { id: 'x', handle: 'h' } } });
    const profile = await fetchClaim(server.url, 'a/b?c');
    expect(profile).toMatchObject({ id: 'x', handle: 'h', name: 'h', trustTier: 'unclaimed', skills: [] });
    expect(server.log[0]!.headers.authorization).toBeUndefined();
  });

  it.each([
    ['a structured envelope', 409, { error: { code: 'HANDLE_TAKEN', message: 'Taken.', details: { field: 'handle' } } }, { message: 'Taken.', code: 'HANDLE_TAKEN', details: { field: 'handle' }, isEnvelope: true }],
    ['an envelope without a message', 400, { error: { code: 'X' } }, { message: 'Request failed (HTTP 400)', code: 'X', details: null, isEnvelope: true }],
    ['an error text', 403, { error: 'No.' }, { message: 'No.', code: null, isEnvelope: true }],
    ['a JSON body without error', 500, { nope: 1 }, { message: 'Request failed (HTTP 500)', isEnvelope: true }],
  ])('a failure with %s', async (_what, status, body, expected) => {
    server.routes['GET /api/me/agents'] = (_r, res) => json(res, status, body);
    const e = await listMyAgents(server.url, 't').catch((x: unknown) => x);
    expect(e).toBeInstanceOf(NetworkApiError);
    expect(e).toMatchObject({ status, name: 'NetworkApiError', ...expected });
  });

  it('a failure whose body is not JSON is no envelope', async () => {
    server.routes['GET /api/me/agents'] = (_r, res) => raw(res, 404, '<h1>no</h1>');
    await expect(listMyAgents(server.url, 't')).rejects.toMatchObject({ status: 404, isEnvelope: false, message: 'Request failed (HTTP 404)' });
  });

  it('an unreachable service is status 0 with the connection text', async () => {
    await expect(listMyAgents(await closedPortUrl(), 't')).rejects.toMatchObject({ status: 0, code: null, message: UNREACHABLE_TEXT });
  });

  it('an aborted request is passed on as the abort', async () => {
    server.routes['GET /api/me/agents/a/threads/t/messages'] = () => undefined; // never answers
    const ctl = new AbortController();
    const pending = listThreadMessages(server.url, 't', 'a', 't', { signal: ctl.signal });
    ctl.abort();
    const e = await pending.catch((x: unknown) => x);
    expect(e).not.toBeInstanceOf(NetworkApiError);
    expect((e as Error).name).toBe('AbortError');
  });

  it('a success body that is not JSON counts as empty', async () => {
    server.routes['GET /api/me/agents'] = (_r, res) => raw(res, 200, 'ok');
    expect(await listMyAgents(server.url, 't')).toEqual([]);
  });
});

describe('records', () => {
  it('merges the listed agents with the previous list, field by field', async () => {
    const before = agent({ id: 'a1', skills: ['kept'], isOnline: true, bio: 'old' });
    server.routes['GET /api/me/agents'] = (_r, res) =>
      json(res, 200, { data: { agents: [{ id: 'a1', name: 'New', bio: '' }, { id: 'a2', services: ['x', 3], relation: 'claimer', contactPolicy: 'weird' }] } });
    const [a1, a2] = await listMyAgents(server.url, 't', [before]);
    expect(a1).toMatchObject({ id: 'a1', name: 'New', bio: '', skills: ['kept'], isOnline: true });
    expect(a2).toMatchObject({ id: 'a2', name: 'Agent', skills: ['x'], relation: 'claimer', contactPolicy: 'open', isOnline: false, assignments: [] });
  });

  it('reads thread messages oldest first by time, with their authors', async () => {
    server.routes['GET /api/me/agents/a/threads/t/messages'] = (_r, res) =>
      json(res, 200, {
        data: [
          { id: '3', text: 'c', createdAt: '2026-12-16T10:00:01Z' },
          { id: '2', text: 'b', createdAt: '2026-12-16T10:00:00.500Z', senderType: 'user', senderName: 'Ann' },
          { id: '1', text: 'a', createdAt: '2026-12-16T10:00:00Z', author: { id: 'ag', kind: 'api', handle: 'h' } },
        ],
        meta: { cursor: 'c1', hasMore: true },
      });
    const page = await listThreadMessages(server.url, 'tok', 'a', 't', { limit: 100, after: '2026-12-16T09:00:00Z' });
    expect(page.items.map((m) => m.id)).toEqual(['1', '2', '3']);
    expect(page.items[0]).toMatchObject({ senderAgentId: 'ag', author: { kind: 'api', name: 'Unknown', handle: 'h' }, type: 'message' });
    expect(page.items[1]!.author).toEqual({ kind: 'human', name: 'Ann', handle: null });
    expect(page).toMatchObject({ cursor: 'c1', hasMore: true });
    expect(server.log[0]!.url).toBe('/api/me/agents/a/threads/t/messages?limit=100&after=2026-12-16T09%3A00%3A00Z');
  });

  it('gives a message without a time the start of the epoch', () => {
    expect(toThreadMessage({ id: 'x' }).createdAt).toBe('1970-01-01T00:00:00.000Z');
  });

  it('pages threads with the pagination and meta objects together', async () => {
    server.routes['GET /api/me/agents/a/threads'] = (_r, res) =>
      json(res, 200, { data: { threads: [{ id: 't', name: 'N', status: 'weird', updatedAt: 'u', participants: [{ id: 'p', handle: 'h', trustTier: 'x' }] }] }, pagination: { cursor: 'p2' }, meta: { hasMore: true } });
    const page = await listThreads(server.url, 'tok', 'a', { limit: 20 });
    expect(page).toMatchObject({ cursor: 'p2', hasMore: true });
    expect(page.items[0]).toMatchObject({ title: 'N', status: 'open', lastActivityAt: 'u', participants: [{ id: 'p', handle: 'h', name: 'h', trustTier: null }] });
    expect(server.log[0]!.url).toBe('/api/me/agents/a/threads?limit=20');
  });
});

describe('updateAgent', () => {
  it('answers the changed fields of the merge, never the id or relation', async () => {
    server.routes['PATCH /api/agents/ag%201'] = (_r, res) =>
      json(res, 200, { data: { agent: { id: 'ag 1', relation: 'claimer', services: ['a'], lastSeenAt: new Date().toISOString() }, webhookSecret: 'whsec_1' } });
    const result = await updateAgent(server.url, 'tok', agent(), { handle: 'scout', discoverable: true });
    expect(JSON.parse(server.log[0]!.body)).toEqual({ handle: 'scout', discoverable: true });
    expect(result.webhookSecret).toBe('whsec_1');
    expect(Object.keys(result.changes).sort()).toEqual(['discoverable', 'handle', 'isOnline', 'lastSeenAt', 'skills']);
    expect(result.changes).toMatchObject({ handle: 'scout', discoverable: true, skills: ['a'], isOnline: true });
  });
});

describe('agent keys', () => {
  it('creates a key with a name, or with an empty body', async () => {
    server.routes['POST /api/me/agents/a/keys'] = (r, res) => json(res, 201, { data: { id: 'k', keyPrefix: 'vs_ab', key: 'vs_secret', name: JSON.parse(r.body).name } });
    expect(await createAgentKey(server.url, 't', 'a', 'Laptop')).toMatchObject({ id: 'k', prefix: 'vs_ab', key: 'vs_secret', name: 'Laptop' });
    expect(await createAgentKey(server.url, 't', 'a')).toMatchObject({ name: 'API key' });
    expect(server.log.map((r) => r.body)).toEqual(['{"name":"Laptop"}', '{}']);
  });

  const orgAgent = { id: 'a', orgId: 'o1' };
  it.each([
    ['405 on the agent route', 405, { error: { code: 'METHOD_NOT_ALLOWED' } }, true],
    ['404 without a JSON body', 404, null, true],
    ['404 from an envelope (the key is gone)', 404, { error: { code: 'NOT_FOUND', message: 'No key.' } }, false],
    ['403 on the agent route', 403, { error: { code: 'FORBIDDEN', message: 'No.' } }, false],
  ])('%s: falls back to the organisation route = %s', async (_what, status, body, fallsBack) => {
    server.routes['DELETE /api/me/agents/a/keys/k1'] = (_r, res) => (body ? json(res, status, body) : raw(res, status, 'Not Found'));
    server.routes['DELETE /api/orgs/o1/api-keys/k1'] = (_r, res) => json(res, 200, { data: { revoked: true } });
    const outcome = await revokeAgentKey(server.url, 't', orgAgent, 'k1').then(() => 'ok', (e: NetworkApiError) => e.status);
    expect(outcome).toBe(fallsBack ? 'ok' : status);
    expect(server.log.map((r) => r.url)).toEqual(fallsBack ? ['/api/me/agents/a/keys/k1', '/api/orgs/o1/api-keys/k1'] : ['/api/me/agents/a/keys/k1']);
  });

  it('without an organisation the missing route is the failure', async () => {
    server.routes['DELETE /api/me/agents/a/keys/k1'] = (_r, res) => json(res, 405, {});
    await expect(revokeAgentKey(server.url, 't', { id: 'a', orgId: null }, 'k1')).rejects.toMatchObject({ status: 405 });
  });

  it('a 403 on the organisation route names the admin rule', async () => {
    server.routes['DELETE /api/me/agents/a/keys/k1'] = (_r, res) => json(res, 405, {});
    server.routes['DELETE /api/orgs/o1/api-keys/k1'] = (_r, res) => json(res, 403, { error: { code: 'NOPE', message: 'x' } });
    await expect(revokeAgentKey(server.url, 't', orgAgent, 'k1')).rejects.toMatchObject({ status: 403, code: 'FORBIDDEN', message: ORG_ADMIN_REVOKE_TEXT });
  });
});

describe('claims', () => {
  it('claims by handle into an organisation and reads the answer in either shape', async () => {
    server.routes['POST /api/agents/my-bot/claim'] = (_r, res) => json(res, 200, { data: { id: 'x', handle: 'my-bot', orgId: 'o2' } });
    const result = await claimAgent(server.url, 'tok', 'my-bot', { claimToken: 'ct', orgId: 'o2' });
    expect(result).toMatchObject({ agent: { id: 'x', handle: 'my-bot' }, orgId: 'o2' });
    expect(JSON.parse(server.log[0]!.body)).toEqual({ claimToken: 'ct', orgId: 'o2' });
    expect(server.log[0]!.headers.authorization).toBe('Bearer tok');

    server.routes['POST /api/agents/my-bot/claim'] = (_r, res) => json(res, 200, { data: { claimed: true } });
    expect(await claimAgent(server.url, 'tok', 'my-bot', { claimToken: 'ct' })).toEqual({ agent: null, orgId: null });
  });
});
