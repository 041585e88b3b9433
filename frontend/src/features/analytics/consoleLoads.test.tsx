// The operations console against a real server whose answers the test holds back: the
// figures on screen are those of the organisation and range chosen last, and choosing an
// organisation (the active one too) loads its dashboard again.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useOrgStore } from '@/features/orgs';
import { json, startServer, type Handler, type TestServer } from '@/test/server';
import { heldAnswer } from '@/test/heldAnswer';
import { signInAt } from '@/test/session';
import { AnalyticsSection } from './AnalyticsSection';

let server: TestServer;
const routes: Record<string, Handler> = {};
beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

const ORGS = [
  { id: 'acme', name: 'Acme', plan: 'team', role: 'owner' },
  { id: 'beta', name: 'Beta', plan: 'team', role: 'owner' },
];
const statsWith = (totalPrompts: number) => ({ totalPrompts, byDay: [], byProject: [] });
const agentNamed = (name: string) => ({ data: { registered: [{ id: name, name, status: 'active' }], live: [] } });

const initial = useOrgStore.getState();
// Every dashboard load the console starts, so a test can wait until late answers are in.
let loads: Promise<void>[] = [];
const track =
  <A extends unknown[]>(load: (...args: A) => Promise<void>) =>
  (...args: A) => {
    const p = load(...args);
    loads.push(p);
    return p;
  };
const allLoadsDone = () => act(async () => void (await Promise.all(loads)));

beforeEach(() => {
  loads = [];
  for (const k of Object.keys(routes)) delete routes[k];
  server.log.length = 0;
  for (const org of ORGS) routes[`GET /api/orgs/${org.id}/audit`] = (_q, res) => json(res, 200, { data: [] });
  signInAt(server.url, 'tok');
  useOrgStore.setState({
    ...initial,
    orgs: ORGS,
    activeOrgId: 'acme',
    loadStats: track(initial.loadStats),
    loadAgents: track(initial.loadAgents),
    loadAudit: track(initial.loadAudit),
  });
});

const prompts = () => within(screen.getByText('Total Prompts').closest('[data-testid="headline"]') as HTMLElement).getByText(/^\d[\d,]*$/).textContent;
const statsRequests = () => server.log.filter((r) => r.url.includes('/stats'));

describe('the console and late answers', () => {
  it("after a switch it shows the new organisation's figures and agents, not the old one's late ones", async () => {
    const acme = { stats: heldAnswer(), agents: heldAnswer() };
    routes['GET /api/orgs/acme/stats'] = acme.stats.handler;
    routes['GET /api/orgs/acme/agents'] = acme.agents.handler;
    routes['GET /api/orgs/beta/stats'] = (_q, res) => json(res, 200, statsWith(222));
    routes['GET /api/orgs/beta/agents'] = (_q, res) => json(res, 200, agentNamed('beta-bot'));
    render(<AnalyticsSection />);
    await Promise.all([acme.stats.arrived, acme.agents.arrived]);
    act(() => useOrgStore.getState().setActiveOrg('beta'));
    await screen.findByText('beta-bot');
    expect(prompts()).toBe('222');
    await acme.stats.release(200, statsWith(111));
    await acme.agents.release(200, agentNamed('acme-bot'));
    await allLoadsDone();
    expect(screen.getByText('Beta')).toBeInTheDocument();
    expect(prompts()).toBe('222');
    expect(screen.queryByText('acme-bot')).toBeNull();
  });

  it('the range pressed last is the range shown', async () => {
    const month = heldAnswer();
    routes['GET /api/orgs/acme/agents'] = (_q, res) => json(res, 200, agentNamed('bot'));
    routes['GET /api/orgs/acme/stats'] = (q, res) => {
      if (q.url.includes('range=30d')) month.handler(q, res);
      else json(res, 200, statsWith(q.url.includes('range=1d') ? 1 : 7));
    };
    render(<AnalyticsSection />);
    await screen.findByText('bot');
    await screen.findByText('Total Prompts');
    fireEvent.click(screen.getByRole('button', { name: '30 days' }));
    await month.arrived;
    fireEvent.click(screen.getByRole('button', { name: 'Today' }));
    await screen.findByText('Total Prompts');
    expect(prompts()).toBe('1');
    await month.release(200, statsWith(30));
    await allLoadsDone();
    expect(screen.getByRole('button', { name: 'Today' })).toHaveAttribute('aria-pressed', 'true');
    expect(prompts()).toBe('1');
  });

  it('choosing the organisation already active loads it again instead of leaving it empty', async () => {
    routes['GET /api/orgs/acme/stats'] = (_q, res) => json(res, 200, statsWith(5));
    routes['GET /api/orgs/acme/agents'] = (_q, res) => json(res, 200, agentNamed('bot'));
    render(<AnalyticsSection />);
    await screen.findByText('Total Prompts');
    expect(statsRequests()).toHaveLength(1);
    act(() => useOrgStore.getState().setActiveOrg('acme'));
    // Never the empty state in between: the figures come back from a second load.
    expect(screen.queryByText('No usage data available.')).toBeNull();
    await screen.findByText('Total Prompts');
    expect(prompts()).toBe('5');
    expect(statsRequests()).toHaveLength(2);
  });
});
