import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, startServer, type Handler, type TestServer } from '@/test/server';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';
import { useAuthStore } from '@/features/auth';
import { useOrgStore, type Org } from '@/features/orgs';
import { useSettingsStore } from '@/features/settings';
import { BillingSection } from './BillingSection';
import { pageNavigation } from './serviceAddress';

let server: TestServer;
const routes: Record<string, Handler> = {};
beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

const assign = vi.fn();
beforeEach(() => {
  for (const k of Object.keys(routes)) delete routes[k];
  // The service's plan list is refused: the cards come from the catalogue.
  routes['GET /api/billing/plans'] = (_q, res) => json(res, 500, {});
  routes['GET /api/billing/subscription'] = (_q, res) => json(res, 200, { subscription: null, paymentFailed: false });
  routes['GET /api/billing/invoices'] = (_q, res) => json(res, 200, { invoices: [] });
  routes['POST /api/billing/checkout'] = (_q, res) => json(res, 200, { url: 'https://checkout.example/cs_1' });
  routes['POST /api/billing/portal'] = (_q, res) => json(res, 200, { url: 'https://portal.example/p_1' });
  server.log.length = 0;
  useAuthStore.getState().setAuth('tok', 'u1', 'ann');
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
  assign.mockReset();
  vi.spyOn(pageNavigation, 'assign').mockImplementation(assign);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  sessionStorage.clear();
});

const org = (o: Partial<Org>) => useOrgStore.setState({ orgs: [{ id: 'o1', name: 'Acme', role: 'owner', ...o } as Org], activeOrgId: 'o1' });
const card = (id: string) => within(screen.getByTestId(`plan-${id}`));
const bodies = (key: string) => server.log.filter((r) => `${r.method} ${r.url.split('?')[0]}` === key).map((r) => JSON.parse(r.body));

describe('BillingSection', () => {
  it('treats an organisation without a plan as free: seats clamp to 1-1000 and the checkout address is followed', async () => {
    org({});
    render(<BillingSection />);
    expect(screen.getByText('Current plan: Solo · $0 forever')).toBeInTheDocument();
    const seats = card('team').getByRole('spinbutton');
    // Out-of-range text counts as the nearest bound, and reads as that once the field is left.
    fireEvent.change(seats, { target: { value: '5000' } });
    expect(card('team').getByText(/= \$\d+\/mo/).textContent).toBe(`= $${29 * 1000}/mo`);
    fireEvent.blur(seats);
    expect(seats).toHaveValue(1000);
    fireEvent.change(seats, { target: { value: '0' } });
    fireEvent.blur(seats);
    expect(seats).toHaveValue(1);
    // Clearing the field to type another number keeps it empty rather than snapping to 1,
    // so "1", "12" is twelve seats, not 112.
    fireEvent.change(seats, { target: { value: '' } });
    expect(seats).toHaveValue(null);
    expect(card('team').getByText('= $29/mo')).toBeInTheDocument();
    fireEvent.change(seats, { target: { value: '1' } });
    fireEvent.change(seats, { target: { value: '12' } });
    expect(seats).toHaveValue(12);
    expect(card('team').getByText('= $348/mo')).toBeInTheDocument();
    fireEvent.change(seats, { target: { value: '3' } });
    expect(card('team').getByText('= $87/mo')).toBeInTheDocument();
    fireEvent.click(card('team').getByRole('button', { name: 'Upgrade' }));
    await waitFor(() => expect(assign).toHaveBeenCalledWith('https://checkout.example/cs_1'));
    fireEvent.click(card('pro').getByRole('button', { name: 'Upgrade' }));
    await waitFor(() => expect(assign).toHaveBeenCalledTimes(2));
    expect(bodies('POST /api/billing/checkout')).toEqual([
      { orgId: 'o1', plan: 'team', quantity: 3 },
      { orgId: 'o1', plan: 'pro', quantity: 1 },
    ]);
    expect(screen.queryByText('Invoice History')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Manage Subscription' })).toBeNull();
  });

  it('sends a team organisation to the portal from every card', async () => {
    org({ plan: 'team' });
    render(<BillingSection />);
    expect(card('pro').getByRole('button').textContent).toBe('Downgrade');
    fireEvent.click(card('agency-starter').getByRole('button', { name: 'Upgrade' }));
    await waitFor(() => expect(assign).toHaveBeenCalledWith('https://portal.example/p_1'));
    expect(bodies('POST /api/billing/portal')).toEqual([{ orgId: 'o1' }]);
    expect(bodies('POST /api/billing/checkout')).toEqual([]);
    expect(await screen.findByText('No invoices yet.')).toBeInTheDocument();
  });

  it('shows a checkout failure between the plan card and the cards, and works again', async () => {
    routes['POST /api/billing/checkout'] = (_q, res) => json(res, 400, { error: { code: 'INVALID_PLAN', message: 'No such plan.' } });
    org({});
    render(<BillingSection />);
    fireEvent.click(card('pro').getByRole('button', { name: 'Upgrade' }));
    expect(await screen.findByText('No such plan.')).toBeInTheDocument();
    expect(card('pro').getByRole('button', { name: 'Upgrade' })).toBeEnabled();
    expect(assign).not.toHaveBeenCalled();
  });

  it('ignores a notice that is not JSON and still removes it', () => {
    sessionStorage.setItem('billingBanner', '{not json');
    org({});
    render(<BillingSection />);
    expect(sessionStorage.getItem('billingBanner')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();
  });

  it('asks for an organisation when there is none', () => {
    useOrgStore.setState({ orgs: [], activeOrgId: null });
    render(<BillingSection />);
    expect(screen.getByText('Create an organization to manage billing.')).toBeInTheDocument();
  });
});

describe('BillingSection across organisations and provider pages', () => {
  const ORGS = [
    { id: 'o1', name: 'Acme', role: 'owner', plan: 'team' },
    { id: 'o2', name: 'Beta', role: 'owner', plan: 'team' },
  ] as Org[];
  const invoice = (id: string) => ({ id, number: id, date: 1767225600, currency: 'usd', amount: 2900, status: 'paid', pdfUrl: `https://pay.example/${id}.pdf` });
  const invoicesFor = (orgs: Record<string, Handler>): Handler => (q, res) => orgs[new URL(q.url, 'http://x').searchParams.get('orgId')!]!(q, res);

  it("empties the invoices when another organisation's load starts, so a failed one shows none of the previous", async () => {
    routes['GET /api/billing/invoices'] = invoicesFor({
      o1: (_q, res) => json(res, 200, { invoices: [invoice('INV-ACME')] }),
      o2: (_q, res) => void res.socket?.destroy(),
    });
    useOrgStore.setState({ orgs: ORGS, activeOrgId: 'o1' });
    render(<BillingSection />);
    await screen.findByText('INV-ACME');
    act(() => useOrgStore.getState().setActiveOrg('o2'));
    expect(await screen.findByText('No invoices yet.')).toBeInTheDocument();
    expect(screen.queryByRole('link', { name: 'PDF' })).toBeNull();
  });

  it('on the desktop reloads the organisation and its subscription when the window is focused after a provider page', async () => {
    let plan = 'free';
    routes['GET /api/orgs'] = (_q, res) => json(res, 200, { orgs: [{ id: 'o1', name: 'Acme', role: 'owner', plan }] });
    const opened: unknown[] = [];
    const ipc = fakeIpc({ 'plugin:shell|open': (a) => void opened.push(a.path) });
    const mods = await asDesktop(ipc, async () => ({
      billing: await import('./BillingSection'),
      auth: await import('@/features/auth'),
      orgs: await import('@/features/orgs'),
      settings: await import('@/features/settings'),
    }));
    mods.auth.useAuthStore.getState().setAuth('tok', 'u1', 'ann');
    mods.settings.useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
    mods.orgs.useOrgStore.setState({ orgs: [{ id: 'o1', name: 'Acme', role: 'owner', plan: 'free' }], activeOrgId: 'o1' });
    render(<mods.billing.BillingSection />);
    const subscriptionReads = () => server.log.filter((r) => r.url.startsWith('/api/billing/subscription')).length;
    await waitFor(() => expect(subscriptionReads()).toBe(1));
    // A focus before any provider page opened reads nothing again.
    act(() => void window.dispatchEvent(new Event('focus')));
    fireEvent.click(card('pro').getByRole('button', { name: 'Upgrade' }));
    await waitFor(() => expect(opened).toEqual(['https://checkout.example/cs_1']));
    expect(server.log.filter((r) => r.url === '/api/orgs')).toHaveLength(0);
    // The purchase goes through in the system browser; the user comes back.
    plan = 'pro';
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(await screen.findByText(/Current plan: Pro/)).toBeInTheDocument();
    expect(card('pro').getByText('Current')).toBeInTheDocument();
    await waitFor(() => expect(subscriptionReads()).toBeGreaterThanOrEqual(2));
  });
});
