// The client ledger routes: who may read them, the month's figures against the usage
// that runs reported, and report files that are what they claim (a CSV a spreadsheet
// reads, a PDF whose cross-reference table points at its objects).
import { describe, expect, it } from 'vitest';
import type { ServiceClient } from '../client.ts';
import { readPdf } from '../pdf.ts';
import type { FakeService } from '../server.ts';
import { useFakeService } from '../testing.ts';

let service: FakeService;
let api: ServiceClient;

useFakeService((started) => ({ service, api } = started));

const month = new Date().toISOString().slice(0, 7);
const lastMonth = (() => {
  const d = new Date();
  d.setUTCDate(1);
  d.setUTCMonth(d.getUTCMonth() - 1);
  return d.toISOString().slice(0, 7);
})();

async function seedAgency() {
  const seeded = await api.seed({
    users: [{ username: 'alice' }, { username: 'bob' }],
    orgs: [
      { name: 'Studio', plan: 'agency-starter', members: [{ user: 'alice' }, { user: 'bob', role: 'member' }] },
      { name: 'Crew', plan: 'team', members: [{ user: 'alice' }] },
    ],
    projects: [
      { name: 'Acme Corp', owner: 'alice', org: 'Studio' },
      { name: 'Globex', owner: 'alice', org: 'Studio' },
      { name: 'Inside', owner: 'alice', org: 'Crew' },
    ],
    messages: [
      { project: 'Acme Corp', from: 'alice', text: 'hello' },
      { project: 'Acme Corp', from: 'alice', text: 'old', createdAt: `${lastMonth}-10T10:00:00.000Z` },
    ],
    usage: [
      { project: 'Acme Corp', agentName: 'coder, senior', provider: 'claude', model: 'sonnet', inputTokens: 1000, outputTokens: 200, costCents: 250, daysAgo: 0 },
      { project: 'Acme Corp', agentName: 'reviewer', provider: 'codex', inputTokens: 10, outputTokens: 5, costCents: 50, daysAgo: 0 },
      { project: 'Acme Corp', agentName: 'coder, senior', provider: 'claude', costCents: 1000, at: `${lastMonth}-15T12:00:00Z` },
      { project: 'Globex', agentName: 'coder', provider: 'gemini', costCents: 999, at: `${lastMonth}-20T12:00:00Z` },
    ],
  });
  const [alice, bob] = seeded.users as Array<{ id: string; token: string }>;
  const [studio, crew] = seeded.orgs as Array<{ id: string }>;
  const [acme, globex, inside] = seeded.projects as Array<{ id: string }>;
  return { alice: alice!, bob: bob!, studio: studio!, crew: crew!, acme: acme!, globex: globex!, inside: inside! };
}

describe('the clients report', () => {
  it("sums each client's month against the month before", async () => {
    const { alice, studio, acme, globex } = await seedAgency();
    const answer = await api.get(`/api/orgs/${studio.id}/reports/clients?month=${month}`, { token: alice.token });
    expect(answer.status).toBe(200);
    expect(answer.json.data).toEqual({
      month,
      totalCostCents: 300,
      clients: [
        { projectId: acme.id, projectName: 'Acme Corp', providers: ['claude', 'codex'], taskCount: 0, messageCount: 1, mtdCostCents: 300, previousMonthCostCents: 1000 },
        { projectId: globex.id, projectName: 'Globex', providers: [], taskCount: 0, messageCount: 0, mtdCostCents: 0, previousMonthCostCents: 999 },
      ],
    });
  });

  it('is for admins of an organisation with the ledger, for a calendar month', async () => {
    const { alice, bob, studio, crew } = await seedAgency();
    const cases = [
      { path: `/api/orgs/${studio.id}/reports/clients?month=${month}`, token: bob.token, status: 403 },
      { path: `/api/orgs/${crew.id}/reports/clients?month=${month}`, token: alice.token, status: 402 },
      { path: `/api/orgs/${studio.id}/reports/clients?month=2026-13`, token: alice.token, status: 400 },
      { path: `/api/orgs/${studio.id}/reports/clients`, token: alice.token, status: 400 },
      { path: `/api/orgs/${studio.id}/reports/clients?month=${month}`, token: undefined, status: 401 },
    ];
    for (const c of cases) expect((await api.get(c.path, { token: c.token })).status, c.path).toBe(c.status);
    const orgs = (await api.get('/api/orgs', { token: alice.token })).json.orgs as Array<{ name: string; clientLedgerEnabled: boolean }>;
    expect(orgs.map((o) => [o.name, o.clientLedgerEnabled])).toEqual([
      ['Studio', true],
      ['Crew', false],
    ]);
  });
});

describe("one client's report", () => {
  it('answers the ledger in JSON, by day and by agent', async () => {
    const { alice, studio, acme, inside } = await seedAgency();
    const detail = (await api.get(`/api/orgs/${studio.id}/reports/client/${acme.id}?month=${month}&format=json`, { token: alice.token })).json.data;
    expect(detail).toMatchObject({ totalCostCents: 300, totalInputTokens: 1010, totalOutputTokens: 205, taskCount: 0 });
    expect(detail.daily).toEqual([{ date: new Date().toISOString().slice(0, 10), costCents: 300, callCount: 2 }]);
    expect(detail.agents.map((a: { agentName: string; costCents: number }) => [a.agentName, a.costCents])).toEqual([
      ['coder, senior', 250],
      ['reviewer', 50],
    ]);
    // A project of another organisation is no client of this one.
    expect((await api.get(`/api/orgs/${studio.id}/reports/client/${inside.id}?month=${month}`, { token: alice.token })).status).toBe(404);
    expect((await api.get(`/api/orgs/${studio.id}/reports/client/${acme.id}?month=${month}&format=xls`, { token: alice.token })).status).toBe(400);
  });

  it('sends the CSV and the PDF as attachments named after the client and month', async () => {
    const { alice, studio, acme } = await seedAgency();
    const file = (format: string) => fetch(`${service.url}/api/orgs/${studio.id}/reports/client/${acme.id}?month=${month}&format=${format}`, { headers: { Authorization: `Bearer ${alice.token}` } });

    const csv = await file('csv');
    expect(csv.headers.get('content-disposition')).toBe(`attachment; filename="tarrowby-acme-corp-${month}.csv"`);
    const lines = (await csv.text()).split('\r\n');
    expect(lines[0]).toBe('date,agent,provider,model,input_tokens,output_tokens,cost_usd');
    // The agent name's comma stays inside its quoted field.
    expect(lines[1]).toMatch(/^\d{4}-\d\d-\d\d,"coder, senior",claude,sonnet,1000,200,2\.50$/);
    expect(lines.at(-2)).toBe('total,,,,1010,205,3.00');

    const pdf = await file('pdf');
    expect(pdf.headers.get('content-type')).toBe('application/pdf');
    expect(pdf.headers.get('content-disposition')).toBe(`attachment; filename="tarrowby-acme-corp-${month}.pdf"`);
    const outline = readPdf(new Uint8Array(await pdf.arrayBuffer()));
    expect(outline.root).toBe('1 0');
    expect([...outline.offsets.keys()]).toEqual([1, 2, 3, 4, 5]);
    expect(outline.texts).toContain('Tarrowby client report: Acme Corp');
    expect(outline.texts).toContain('Total spend: $3.00');
  });
});

describe('client keys', () => {
  it('are changed only on projects of an organisation with the ledger', async () => {
    const { alice, acme, inside } = await seedAgency();
    const patch = (id: string) =>
      api.request('PATCH', `/api/projects/${id}/credentials`, { token: alice.token, body: { anthropic: 'sk-ant-new', openai: null } });
    const ok = await patch(acme.id);
    expect(ok.status).toBe(200);
    expect(ok.json.data).toEqual({ updated: ['anthropic', 'openai'] });
    const refused = await patch(inside.id);
    expect(refused.status).toBe(402);
    expect(refused.json.error.code).toBe('PLAN_REQUIRED');
  });
});
