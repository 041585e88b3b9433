import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { classifyLoadFailure, useOrgStore } from './orgStore';
import { closedPortUrl, json, raw, startServer, type Handler, type TestServer } from '@/test/server';
import { signInAt } from '@/test/session';
import { heldAnswer } from '@/test/heldAnswer';

let server: TestServer;
const routes: Record<string, Handler> = {};

beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

const initial = useOrgStore.getState();
beforeEach(() => {
  useOrgStore.setState({ ...initial, orgs: [], activeOrgId: null });
  for (const k of Object.keys(routes)) delete routes[k];
  signInAt(server.url, 't');
});
const s = () => useOrgStore.getState();

describe('loadOrgs and the active organisation', () => {
  it.each([
    ['none active: the first', null, ['o1', 'o2'], 'o1'],
    ['a listed one stays', 'o2', ['o1', 'o2'], 'o2'],
    ['an unlisted one is replaced', 'gone', ['o1', 'o2'], 'o1'],
    ['an empty list keeps any', 'gone', [], 'gone'],
  ])('%s', async (_name, active, ids, expected) => {
    routes['GET /api/orgs'] = (_q, res) => json(res, 200, { orgs: ids.map((id) => ({ id, plan: 'free' })) });
    useOrgStore.setState({ activeOrgId: active });
    await s().loadOrgs();
    expect(s().activeOrgId).toBe(expected);
    expect(s().orgs.map((o) => o.id)).toEqual(ids);
  });

  it('fails with the status and leaves the state', async () => {
    routes['GET /api/orgs'] = (_q, res) => raw(res, 500, 'boom');
    useOrgStore.setState({ orgs: [{ id: 'keep' }] });
    await expect(s().loadOrgs()).rejects.toThrow('Failed to load orgs: 500');
    expect(s().orgs).toEqual([{ id: 'keep' }]);
  });

  it('createOrg reloads, returns the org and does not make it active', async () => {
    let orgs = [{ id: 'o1' }];
    routes['GET /api/orgs'] = (_q, res) => json(res, 200, { orgs });
    routes['POST /api/orgs'] = (q, res) => {
      orgs = [...orgs, { id: 'o2', name: JSON.parse(q.body).name }] as typeof orgs;
      json(res, 201, { org: { id: 'o2' } });
    };
    useOrgStore.setState({ activeOrgId: 'o1' });
    expect(await s().createOrg('New')).toEqual({ id: 'o2' });
    expect(s().orgs).toHaveLength(2);
    expect(s().activeOrgId).toBe('o1');
  });

  it.each([
    [{ error: { message: 'Name taken' } }, 'Name taken'],
    [{ error: 'Too many orgs' }, 'Too many orgs'],
    [null, 'Failed to create organization (400)'],
  ])('createOrg failure %#', async (body, text) => {
    routes['POST /api/orgs'] = (_q, res) => (body ? json(res, 400, body) : raw(res, 400, '<p>bad</p>'));
    await expect(s().createOrg('x')).rejects.toThrow(text);
  });
});

describe('dashboard failure classification', () => {
  const orgs = [
    { id: 'pro', plan: 'pro' },
    { id: 'team', plan: 'team' },
  ];
  it.each([
    ['403 FORBIDDEN on pro', 403, { error: { code: 'FORBIDDEN' } }, 'pro', 'usage stats', { kind: 'plan-required', message: 'This feature requires the Team or Agency plan' }],
    ['403 on team', 403, { error: { code: 'FORBIDDEN' } }, 'team', 'agents', { kind: 'error', message: 'Failed to load agents (403)' }],
    ['403 INSUFFICIENT_SCOPE on pro', 403, { error: { code: 'INSUFFICIENT_SCOPE', message: 'Needs scope' } }, 'pro', 'agents', { kind: 'error', message: 'Needs scope' }],
    ['402 on team', 402, undefined, 'team', 'activity', { kind: 'plan-required', message: 'This feature requires the Team or Agency plan' }],
    ['403 for an unknown org', 403, undefined, undefined, 'activity', { kind: 'error', message: 'Failed to load activity (403)' }],
    ['PLAN_REQUIRED code as a sibling', 400, { code: 'PLAN_REQUIRED', error: 'Upgrade' }, 'team', 'agents', { kind: 'plan-required', message: 'Upgrade' }],
  ])('%s', (_name, status, body, plan, subject, expected) => {
    expect(classifyLoadFailure({ status, json: body }, subject, plan)).toEqual(expected);
  });

  it('records failures and data per load, with the flags back to false', async () => {
    useOrgStore.setState({ orgs });
    routes['GET /api/orgs/pro/stats'] = (_q, res) => json(res, 403, { error: { code: 'FORBIDDEN' } });
    routes['GET /api/orgs/team/agents'] = (_q, res) => json(res, 200, { data: { registered: [{ id: 'a' }] } });
    routes['GET /api/orgs/team/audit'] = (_q, res) => json(res, 200, { entries: [{ id: 'e' }] });
    await s().loadStats('pro', '30d');
    expect(server.log.at(-1)!.url).toBe('/api/orgs/pro/stats?range=30d');
    await s().loadAgents('team');
    await s().loadAudit('team');
    expect(s()).toMatchObject({
      stats: null,
      statsError: { kind: 'plan-required' },
      agents: [{ id: 'a' }],
      liveAgents: [],
      agentsError: null,
      auditEntries: [{ id: 'e' }],
      loadingStats: false,
      loadingAgents: false,
      loadingAudit: false,
    });
    signInAt(await closedPortUrl(), 't');
    await s().loadAudit('team');
    expect(s().auditError!.message).toMatch(/^Couldn't load activity: /);
    expect(s().auditEntries).toEqual([]);
  });

  it('encodes the organisation id in the path', async () => {
    await s().loadAgents('../../admin');
    expect(server.log.at(-1)!.url).toBe('/api/orgs/..%2F..%2Fadmin/agents');
  });

  it('setActiveOrg clears the dashboard data, even for the same id', () => {
    useOrgStore.setState({ activeOrgId: 'a', stats: { x: 1 }, agents: [1], statsError: { kind: 'error', message: 'm' } });
    s().setActiveOrg('a');
    expect(s()).toMatchObject({ activeOrgId: 'a', stats: null, agents: [], statsError: null });
  });
});

describe('late dashboard answers', () => {
  const statsOf = (org: string) => ({ totalPrompts: org.length, org });

  it('a switch drops the previous organisation’s answers, even when they come last', async () => {
    const slow = { stats: heldAnswer(), agents: heldAnswer(), audit: heldAnswer() };
    routes['GET /api/orgs/acme/stats'] = slow.stats.handler;
    routes['GET /api/orgs/acme/agents'] = slow.agents.handler;
    routes['GET /api/orgs/acme/audit'] = slow.audit.handler;
    routes['GET /api/orgs/beta/stats'] = (_q, res) => json(res, 200, statsOf('beta'));
    routes['GET /api/orgs/beta/agents'] = (_q, res) => json(res, 200, { data: { registered: [{ id: 'b-agent' }] } });
    routes['GET /api/orgs/beta/audit'] = (_q, res) => json(res, 200, { data: [{ id: 'b-entry' }] });
    s().setActiveOrg('acme');
    const acme = [s().loadStats('acme'), s().loadAgents('acme'), s().loadAudit('acme')];
    await Promise.all([slow.stats.arrived, slow.agents.arrived, slow.audit.arrived]);
    s().setActiveOrg('beta');
    await Promise.all([s().loadStats('beta'), s().loadAgents('beta'), s().loadAudit('beta')]);
    await Promise.all([
      slow.stats.release(200, statsOf('acme')),
      slow.agents.release(200, { data: { registered: [{ id: 'a-agent' }] } }),
      slow.audit.release(500, { error: 'late failure' }),
    ]);
    await Promise.all(acme);
    expect(s()).toMatchObject({
      activeOrgId: 'beta',
      stats: statsOf('beta'),
      agents: [{ id: 'b-agent' }],
      auditEntries: [{ id: 'b-entry' }],
      auditError: null,
      loadingStats: false,
      loadingAgents: false,
      loadingAudit: false,
    });
  });

  it('the range asked for last wins; an earlier one ends neither the data nor the flag', async () => {
    const month = heldAnswer();
    const today = heldAnswer();
    routes['GET /api/orgs/acme/stats'] = (q, res) => (q.url.includes('range=30d') ? month : today).handler(q, res);
    const a = s().loadStats('acme', '30d');
    await month.arrived;
    const b = s().loadStats('acme', '1d');
    await today.arrived;
    await month.release(200, { range: '30d' });
    await a;
    // The earlier answer is in, and the store still waits for the one asked for last.
    expect(s()).toMatchObject({ stats: null, loadingStats: true });
    await today.release(200, { range: '1d' });
    await b;
    expect(s()).toMatchObject({ stats: { range: '1d' }, loadingStats: false });
  });

  it('a switch with no new load ends the flags, and the dropped answer stays out', async () => {
    const slow = heldAnswer();
    routes['GET /api/orgs/acme/stats'] = slow.handler;
    const load = s().loadStats('acme');
    await slow.arrived;
    s().setActiveOrg('beta');
    expect(s().loadingStats).toBe(false);
    await slow.release(200, statsOf('acme'));
    await load;
    expect(s()).toMatchObject({ stats: null, loadingStats: false });
  });

  it('every setActiveOrg counts as a selection, the active one too', () => {
    const before = s().activeOrgSelections;
    s().setActiveOrg('a');
    s().setActiveOrg('a');
    expect(s().activeOrgSelections).toBe(before + 2);
  });

  it('loadOrgs that replaces the active organisation clears the dashboard it held', async () => {
    routes['GET /api/orgs'] = (_q, res) => json(res, 200, { orgs: [{ id: 'o1' }, { id: 'o2' }] });
    useOrgStore.setState({ activeOrgId: 'gone', stats: { x: 1 }, agents: [1] });
    await s().loadOrgs();
    expect(s()).toMatchObject({ activeOrgId: 'o1', stats: null, agents: [] });
    useOrgStore.setState({ stats: { x: 2 } });
    await s().loadOrgs();
    expect(s().stats).toEqual({ x: 2 });
  });
});
