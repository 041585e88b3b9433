// The operations console on the web host, through the fake service: the plan offer on
// a plan without it, and on a Team plan the headline figures, the activity and project
// charts drawn from the service's messages, the agent fleet, the quota gauges and the
// audit feed.
import { describe, expect, it } from 'vitest';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

const dayAgo = (n: number, hour = 12) => {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() - n);
  d.setUTCHours(hour, 0, 0, 0);
  return new Date(Math.min(d.getTime(), Date.now() - 1000)).toISOString();
};

describe('the operations console', () => {
  it('on the free plan shows the plan offer and no range switch', async () => {
    const { auth } = await seedUser(stack, { orgs: [{ name: 'Acme', plan: 'free', members: [{ user: 'alice' }] }] });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app#settings/analytics`);
    const offer = page.getByTestId('plan-offer');
    await offer.getByText('See how your agents and your team are working').waitFor();
    await offer.getByText('Acme is on the Solo plan.', { exact: false }).waitFor();
    await offer.getByText('The Operations Console requires the Team or Agency plan.').waitFor();
    expect(await page.getByRole('group', { name: 'Range' }).count()).toBe(0);
  });

  it('on the Team plan draws the figures, charts, fleet, gauges and feed', async () => {
    const messages = [];
    for (let day = 6; day >= 0; day--) {
      for (let i = 0; i < 7 - day; i++) {
        messages.push({ project: 'Alpha', from: 'alice', text: `q${day}-${i}`, createdAt: dayAgo(day, 8 + i) });
        if (i % 2 === 0) messages.push({ project: day % 2 ? 'Beta' : 'Alpha', from: 'alice', text: `a${day}-${i}`, agentId: 'x', createdAt: dayAgo(day, 8 + i) });
      }
    }
    const { auth, seeded } = await seedUser(stack, {
      orgs: [{ name: 'Acme', plan: 'team', members: [{ user: 'alice' }] }],
      projects: [
        { name: 'Alpha', owner: 'alice', org: 'Acme' },
        { name: 'Beta', owner: 'alice', org: 'Acme' },
      ],
      messages,
    });
    const projectId = seeded.projects[0].id;
    const agent = await stack.api.post('/api/me/agents', { name: 'coder', kind: 'desktop', provider: 'claude', machineName: 'box', projectId }, { token: auth.token });
    expect(agent.status).toBeLessThan(300);

    const page = await stack.newPage();
    await page.setViewportSize({ width: 1400, height: 1300 });
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app#settings/analytics`);
    const console_ = page.getByTestId('operations-console');
    await console_.getByText('Operations Console').waitFor();
    await console_.getByTestId('headline').first().waitFor();
    const headlines = await console_.getByTestId('headline').allInnerTexts();
    expect(headlines[0]).toContain('Total Prompts');
    expect(headlines.join(' ')).not.toMatch(/NaN|Infinity/);
    // Prompts grow through the week: the later half outweighs the earlier one.
    expect(headlines[0]).toContain('▲');
    // The activity chart draws three area paths and the project ring one slice per project.
    await console_.getByTestId('activity-trends').locator('.recharts-area-area').first().waitFor();
    expect(await console_.getByTestId('activity-trends').locator('.recharts-area-area').count()).toBe(3);
    expect(await console_.getByTestId('by-project').locator('.recharts-pie-sector').count()).toBe(2);
    await console_.getByTestId('fleet-agent').getByText('coder').waitFor();
    const gauges = console_.getByTestId('gauge');
    expect(await gauges.count()).toBe(5);
    // Team projects are unlimited: "∞" and an empty ring.
    expect(await gauges.first().getByTestId('gauge-limit').innerText()).toBe('∞');
    // On a Team plan the feed is open (no upgrade card); this organisation has no entries yet.
    await console_.getByTestId('recent-activity').getByText('No recent activity').waitFor();
    // The client ledger is the Agency plan's.
    expect(await console_.getByTestId('tarrowby-ledger').count()).toBe(0);
    await page.screenshot({ path: 'test-results/operations-console.png', fullPage: true });

    // The range switch reloads with the new range.
    await page.getByRole('button', { name: '30 days' }).click();
    await expect.poll(() => stack.requests({ method: 'GET', path: '/api/orgs/*' }).some((e) => e.path.endsWith('/stats') && e.query.range === '30d')).toBe(true);
  });

  it('on the Agency plan heads the console with the client ledger', async () => {
    const { auth } = await seedUser(stack, {
      orgs: [{ name: 'Studio', plan: 'agency-starter', members: [{ user: 'alice' }] }],
      projects: [{ name: 'Acme Corp', owner: 'alice', org: 'Studio' }],
      usage: [{ project: 'Acme Corp', agentName: 'coder', provider: 'claude', costCents: 1234 }],
    });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app#settings/analytics`);
    const console_ = page.getByTestId('operations-console');
    const ledger = console_.getByTestId('tarrowby-ledger');
    await ledger.getByTestId('ledger-client').getByText('$12.34').waitFor();
    await console_.getByTestId('headline').first().waitFor();
    // First on the page, above the headline figures.
    const [ledgerBox, headlineBox] = await Promise.all([ledger.boundingBox(), console_.getByTestId('headline').first().boundingBox()]);
    expect(ledgerBox!.y).toBeLessThan(headlineBox!.y);
    await console_.getByTestId('recent-activity').getByText('No recent activity').waitFor();
  });
});
