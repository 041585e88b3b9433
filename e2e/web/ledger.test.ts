// The client ledger at the head of the operations console on the web host, through the
// fake service: the month's clients with their change against last month, a client's
// ledger with its chart, report files downloaded as the bytes the service sent, and the
// client API keys dialog.
import { readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { readPdf } from '../fake-service/pdf.ts';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

const month = new Date().toISOString().slice(0, 7);
const lastMonth = (() => {
  const d = new Date();
  d.setUTCDate(1);
  d.setUTCMonth(d.getUTCMonth() - 1);
  return d.toISOString().slice(0, 7);
})();

async function openLedger() {
  // Spend on several days of this month, so the chart has a line to draw.
  const days = Math.min(new Date().getUTCDate(), 5);
  const usage = Array.from({ length: days }, (_, i) => ({
    project: 'Acme Corp',
    agentName: 'coder',
    provider: 'claude',
    inputTokens: 12000,
    outputTokens: 3400,
    costCents: 150 + i * 90,
    daysAgo: i,
  }));
  const { auth, seeded } = await seedUser(stack, {
    orgs: [{ name: 'Studio', plan: 'agency-starter', members: [{ user: 'alice' }] }],
    projects: [
      { name: 'Acme Corp', owner: 'alice', org: 'Studio' },
      { name: 'Globex', owner: 'alice', org: 'Studio' },
      { name: 'Initech', owner: 'alice', org: 'Studio' },
    ],
    usage: [
      ...usage,
      { project: 'Acme Corp', agentName: 'reviewer', provider: 'codex', inputTokens: 800, outputTokens: 90, costCents: 40, daysAgo: 0 },
      { project: 'Acme Corp', agentName: 'coder', provider: 'claude', costCents: 1000, at: `${lastMonth}-12T12:00:00Z` },
      { project: 'Globex', agentName: 'coder', provider: 'gemini', costCents: 500, daysAgo: 0 },
      { project: 'Globex', agentName: 'coder', provider: 'gemini', costCents: 1000, at: `${lastMonth}-12T12:00:00Z` },
      { project: 'Initech', agentName: 'coder', provider: 'claude', costCents: 500, daysAgo: 0 },
      { project: 'Initech', agentName: 'coder', provider: 'claude', costCents: 500, at: `${lastMonth}-12T12:00:00Z` },
    ],
  });
  const page = await stack.newPage();
  await page.setViewportSize({ width: 1400, height: 1300 });
  await stack.storeSession(page, auth);
  await page.goto(`${stack.webUrl}/app#settings/analytics`);
  const ledger = page.getByTestId('tarrowby-ledger');
  await ledger.getByTestId('ledger-client').first().waitFor();
  const mtd = usage.reduce((a, u) => a + u.costCents, 0) + 40;
  return { page, ledger, auth, seeded, mtd };
}

const row = (page: Page, name: string) => page.getByTestId('ledger-client').filter({ hasText: name });

async function downloadBytes(page: Page, click: () => Promise<void>) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: download.suggestedFilename(), bytes: await readFile((await download.path())!) };
}

describe('the client list', () => {
  it("shows each client's spend, providers and change against last month, and the month's total", async () => {
    const { page, ledger, mtd } = await openLedger();
    const acme = row(page, 'Acme Corp');
    expect(await acme.locator('td').nth(1).innerText()).toBe('claude / codex');
    await acme.getByText(`$${(mtd / 100).toFixed(2)}`).waitFor();
    const pct = Math.round(((mtd - 1000) / 1000) * 100);
    expect(await acme.getByTestId('ledger-change').innerText()).toBe(`${pct >= 0 ? '+' : ''}${pct}% vs last mo`);
    expect(await row(page, 'Globex').getByTestId('ledger-change').innerText()).toBe('-50% vs last mo');
    expect(await row(page, 'Globex').getByTestId('ledger-change').getAttribute('class')).toContain('emerald');
    expect(await row(page, 'Initech').getByTestId('ledger-change').innerText()).toBe('+0% vs last mo');
    const footer = await ledger.getByTestId('ledger-footer').innerText();
    expect(footer).toContain(`3 clients · ${month}`);
    expect(footer).toContain(`$${((mtd + 1000) / 100).toFixed(2)}`);
    expect(await ledger.innerText()).not.toMatch(/NaN|Infinity|undefined/);
    await page.screenshot({ path: 'test-results/tarrowby-ledger.png', fullPage: true });

    // Another month reloads with that month; clearing the field returns to this one.
    const field = ledger.getByLabel('Month');
    await field.fill(lastMonth);
    await expect.poll(() => row(page, 'Acme Corp').locator('td').nth(4).innerText()).toBe('$10.00');
    expect(await ledger.getByTestId('ledger-footer').innerText()).toContain(`3 clients · ${lastMonth}`);
    // Nothing was spent the month before last: no base to compare with.
    expect(await row(page, 'Acme Corp').getByTestId('ledger-change').count()).toBe(0);
    await field.fill('');
    await expect.poll(() => ledger.getByTestId('ledger-footer').innerText()).toContain(month);

    // A failed refresh words the failure on the list and keeps the figures it had.
    await stack.api.fault({ method: 'GET', path: '/api/orgs/:orgId/reports/clients', status: 503, message: 'The ledger is resting.', times: 1 });
    await ledger.getByRole('button', { name: 'Refresh' }).click();
    await ledger.getByRole('alert').getByText('The ledger is resting.').waitFor();
    expect(await page.getByTestId('ledger-client').count()).toBe(3);
    const months = stack
      .requests({ method: 'GET', path: '/api/orgs/*' })
      .filter((e) => e.path.endsWith('/reports/clients'))
      .map((e) => e.query.month);
    expect(months).toEqual([month, lastMonth, month, month]);
  });

  it("opens a client's ledger: tiles, the daily chart and the per-agent table", async () => {
    const { page, ledger, mtd } = await openLedger();
    const detail = ledger.getByTestId('client-ledger');
    await stack.api.fault({ method: 'GET', path: '/api/orgs/:orgId/reports/client/:projectId', status: 500, body: 'empty', times: 1 });
    await row(page, 'Acme Corp').getByRole('button', { name: 'View ledger' }).click();
    await detail.getByRole('alert').getByText('Failed to fetch client detail: 500').waitFor();
    await detail.getByRole('button', { name: 'Back to clients' }).click();
    await row(page, 'Acme Corp').getByRole('button', { name: 'View ledger' }).click();
    await detail.getByText(`Tarrowby · ${month}`).waitFor();
    await detail.getByTestId('ledger-tile').first().waitFor();
    expect(await detail.getByTestId('ledger-tile').allInnerTexts()).toEqual([
      `Total Spend\n$${(mtd / 100).toFixed(2)}`,
      `Input Tokens\n${(12000 * Math.min(new Date().getUTCDate(), 5) + 800).toLocaleString('en-US')}`,
      expect.stringMatching(/^Output Tokens\n/),
      'Tasks\n0',
    ]);
    await detail.getByTestId('daily-spend').locator('.recharts-area-area').waitFor();
    const ticks = await detail.getByTestId('daily-spend').locator('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value').allTextContents();
    expect(ticks.length).toBeGreaterThan(1);
    expect(ticks.every((t) => /^\$\d+$/.test(t))).toBe(true);
    const agents = detail.getByTestId('agent-spend').locator('tbody tr');
    expect(await agents.first().locator('td').first().innerText()).toBe('coder');
    expect(await agents.count()).toBe(2);
    await page.screenshot({ path: 'test-results/client-ledger.png', fullPage: true });

    await detail.getByRole('button', { name: 'Back to clients' }).click();
    await ledger.getByText('Monthly cost ledger across every provider used this month.').waitFor();
  });
});

describe('report exports', () => {
  it('saves the CSV and the PDF as the bytes the service sent, under its file name', async () => {
    const { page, auth, seeded } = await openLedger();
    const acme = row(page, 'Acme Corp');
    const orgId = seeded.orgs[0].id;
    const projectId = seeded.projects[0].id;
    const original = async (format: string) =>
      Buffer.from(
        await (await fetch(`${stack.service.url}/api/orgs/${orgId}/reports/client/${projectId}?month=${month}&format=${format}`, { headers: { Authorization: `Bearer ${auth.token}` } })).arrayBuffer(),
      );

    const csv = await downloadBytes(page, () => acme.getByTitle('Export CSV').click());
    expect(csv.name).toBe(`tarrowby-acme-corp-${month}.csv`);
    expect(csv.bytes.equals(await original('csv'))).toBe(true);
    expect(csv.bytes.toString('utf8').split('\r\n')[0]).toBe('date,agent,provider,model,input_tokens,output_tokens,cost_usd');

    const pdf = await downloadBytes(page, () => acme.getByTitle('Export PDF').click());
    expect(pdf.name).toBe(`tarrowby-acme-corp-${month}.pdf`);
    // Byte for byte: the binary comment line after the header survives only if the file was never decoded as text.
    expect(pdf.bytes.equals(await original('pdf'))).toBe(true);
    const outline = readPdf(pdf.bytes);
    expect(outline.version).toBe('1.4');
    expect(outline.texts).toContain('Tarrowby client report: Acme Corp');
  });

  it('falls back to the month\'s name without Content-Disposition, and shows a failure on the list', async () => {
    const { page, ledger } = await openLedger();
    await page.route('**/reports/client/**', async (route) => {
      const response = await route.fetch();
      const headers = { ...response.headers() };
      delete headers['content-disposition'];
      await route.fulfill({ response, headers });
    });
    const csv = await downloadBytes(page, () => row(page, 'Globex').getByTitle('Export CSV').click());
    expect(csv.name).toBe(`report-${month}.csv`);
    await page.unroute('**/reports/client/**');

    await stack.api.fault({ method: 'GET', path: '/api/orgs/:orgId/reports/client/:projectId', status: 500, body: 'empty', times: 1 });
    await row(page, 'Globex').getByTitle('Export PDF').click();
    await ledger.getByRole('alert').getByText('Failed to download report: 500').waitFor();
    expect(await row(page, 'Globex').getByTitle('Export PDF').isEnabled()).toBe(true);
  });
});

describe('the daily spend axis', () => {
  it('ticks on whole dollars, so a month of cents repeats no label', async () => {
    const { auth } = await seedUser(stack, {
      orgs: [{ name: 'Studio', plan: 'agency-starter', members: [{ user: 'alice' }] }],
      projects: [{ name: 'Tiny', owner: 'alice', org: 'Studio' }],
      usage: [
        { project: 'Tiny', agentName: 'coder', provider: 'claude', costCents: 40, daysAgo: 0 },
        { project: 'Tiny', agentName: 'coder', provider: 'claude', costCents: 70, daysAgo: 0 },
      ],
    });
    const page = await stack.newPage();
    await page.setViewportSize({ width: 1400, height: 1300 });
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app#settings/analytics`);
    const ledger = page.getByTestId('tarrowby-ledger');
    await row(page, 'Tiny').getByRole('button', { name: 'View ledger' }).click();
    const chart = ledger.getByTestId('client-ledger').getByTestId('daily-spend');
    // One day of spend draws a dot, not an area: the axis is what is waited for.
    const tickValues = chart.locator('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value');
    await expect.poll(() => tickValues.count()).toBeGreaterThan(1);
    const ticks = await tickValues.allTextContents();
    expect(new Set(ticks).size).toBe(ticks.length);
    expect(ticks.every((t) => /^\$\d+$/.test(t))).toBe(true);
  });
});

describe('the client API keys dialog', () => {
  it('saves typed keys in one request, never shows them back, and clears one after a confirmation', async () => {
    const { page } = await openLedger();
    await row(page, 'Acme Corp').getByTitle('Manage client API keys').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Client API keys').waitFor();
    await dialog.getByText('Acme Corp').waitFor();
    const anthropic = dialog.getByLabel('Anthropic API key');
    expect(await anthropic.getAttribute('type')).toBe('password');
    await dialog.getByTitle('Show').first().click();
    expect(await anthropic.getAttribute('type')).toBe('text');
    await dialog.getByTitle('Hide').click();
    expect(await anthropic.getAttribute('type')).toBe('password');

    // Nothing typed: nothing sent.
    await dialog.getByLabel('Google AI API key').fill('   ');
    await dialog.getByRole('button', { name: 'Save keys' }).click();
    await dialog.getByText('Enter at least one key to save (leave blank to skip).').waitFor();
    expect(stack.requests({ method: 'PATCH' })).toEqual([]);

    await anthropic.fill('  sk-ant-client-1  ');
    await dialog.getByLabel('Custom provider key').fill('custom-1');
    await dialog.getByRole('button', { name: 'Save keys' }).click();
    await dialog.getByText('Saved: anthropic, custom. Values are encrypted at rest.').waitFor();
    expect(stack.requests({ method: 'PATCH' }).map((e) => e.body)).toEqual([{ anthropic: 'sk-ant-client-1', custom: 'custom-1' }]);
    expect(await anthropic.inputValue()).toBe('');
    // The keys were never read back from the service.
    expect(stack.requests({ method: 'GET', path: '/api/projects/*' }).filter((e) => e.path.endsWith('/credentials'))).toEqual([]);

    // Declining the confirmation sends nothing; accepting it clears that one key.
    const questions: string[] = [];
    page.once('dialog', (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    await dialog.getByRole('button', { name: 'Clear stored key' }).first().click();
    await expect.poll(() => questions).toEqual(['Clear the Anthropic API key for Acme Corp?']);
    expect(stack.requests({ method: 'PATCH' })).toHaveLength(1);
    page.once('dialog', (d) => void d.accept());
    await dialog.getByRole('button', { name: 'Clear stored key' }).first().click();
    await dialog.getByText('Cleared Anthropic API key.').waitFor();
    expect(stack.requests({ method: 'PATCH' }).at(-1)!.body).toEqual({ anthropic: null });

    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(await page.getByRole('dialog').count()).toBe(0);
  });

  it("opens over a client's ledger without leaving it, and words a plan refusal", async () => {
    const { page, ledger } = await openLedger();
    await row(page, 'Globex').getByRole('button', { name: 'Globex' }).click();
    await ledger.getByTestId('client-ledger').getByRole('button', { name: 'API Keys' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Globex').waitFor();
    await stack.api.fault({ method: 'PATCH', path: '/api/projects/:projectId/credentials', status: 403, code: 'PLAN_REQUIRED', message: 'Upgrade first.', times: 1 });
    await dialog.getByLabel('OpenAI API key').fill('sk-proj-1');
    await dialog.getByRole('button', { name: 'Save keys' }).click();
    await dialog.getByText('Tarrowby is not enabled for this org — upgrade to an Agency plan.').waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    expect(await ledger.getByTestId('client-ledger').getByText(`Tarrowby · ${month}`).isVisible()).toBe(true);
  });
});
