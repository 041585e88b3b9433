// The ledger's client list names and exports the month its rows are for: a new month that
// is slow or fails to load leaves the previous month's rows, still called by their month.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { json, raw, startServer, type Handler, type TestServer } from '@/test/server';
import { heldAnswer, type HeldAnswer } from '@/test/heldAnswer';
import { signInAt } from '@/test/session';
import { TarrowbyLedger } from './TarrowbyLedger';
import { currentMonth } from './ledgerRules';

let server: TestServer;
const routes: Record<string, Handler> = {};
beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

const THIS_MONTH = currentMonth();
const OTHER_MONTH = '2025-01';
const summaryOf = (name: string) => ({ data: { clients: [{ projectId: 'p1', projectName: name, providers: ['claude'], mtdCostCents: 1234 }], totalCostCents: 1234 } });

let other: HeldAnswer;
beforeEach(() => {
  for (const k of Object.keys(routes)) delete routes[k];
  server.log.length = 0;
  signInAt(server.url, 'tok');
  other = heldAnswer();
  routes['GET /api/orgs/o1/reports/clients'] = (q, res) =>
    q.url.includes(`month=${OTHER_MONTH}`) ? other.handler(q, res) : json(res, 200, summaryOf('This month client'));
  routes['GET /api/orgs/o1/reports/client/p1'] = (_q, res) => raw(res, 200, 'a,b\n', 'text/csv');
  // jsdom has no object addresses; the download link needs one.
  URL.createObjectURL = () => 'blob:report';
  URL.revokeObjectURL = () => undefined;
});
afterEach(() => other.abandon());

const footer = () => screen.getByTestId('ledger-footer').textContent;
const exportMonths = () => server.log.filter((r) => r.url.includes('/reports/client/')).map((r) => new URL(r.url, 'http://x').searchParams.get('month'));

describe('the ledger and the month of its rows', () => {
  it.each([
    ['fails', async (h: HeldAnswer) => {
      await h.release(500, { error: { message: 'Report store is down' } });
      await screen.findByText('Report store is down');
    }],
    ['is still loading', async () => undefined],
  ])('while the new month %s, the rows keep their month in the footer and in exports', async (_name, settle) => {
    render(<TarrowbyLedger orgId="o1" />);
    await screen.findByText('This month client');
    expect(footer()).toContain(`1 client · ${THIS_MONTH}`);
    fireEvent.change(screen.getByLabelText('Month'), { target: { value: OTHER_MONTH } });
    await other.arrived;
    await settle(other);
    expect(screen.getByText('This month client')).toBeInTheDocument();
    expect(footer()).toContain(`1 client · ${THIS_MONTH}`);
    fireEvent.click(within(screen.getByTestId('ledger-client')).getByRole('button', { name: 'CSV' }));
    await waitFor(() => expect(exportMonths()).toEqual([THIS_MONTH]));
  });

  it('once the new month answers, its rows come with its name', async () => {
    render(<TarrowbyLedger orgId="o1" />);
    await screen.findByText('This month client');
    fireEvent.change(screen.getByLabelText('Month'), { target: { value: OTHER_MONTH } });
    await other.release(200, summaryOf('Old month client'));
    await screen.findByText('Old month client');
    expect(footer()).toContain(`1 client · ${OTHER_MONTH}`);
  });
});
