// What the operations console and the settings pane show between the happy paths, through
// the whole app: the console's figures follow the organisation and range chosen last even
// when an earlier answer comes after a later one, choosing the organisation already active
// loads it again, and the settings pane follows every change of the address's hash.
import type { Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

const daysAgo = (n: number) => new Date(Date.now() - n * 86_400_000).toISOString();
const prompts = (project: string, count: number, createdAt: string) =>
  Array.from({ length: count }, (_, i) => ({ project, from: 'alice', text: `${project} ${createdAt} ${i}`, createdAt }));

/**
 * Acme's prompts: 2 today, 5 within 7 days, 10 within 30 days; Beta's: 4 today. Each
 * organisation has one agent, named after it.
 */
async function seedTwoOrgs() {
  const now = new Date().toISOString();
  const { auth, seeded } = await seedUser(stack, {
    orgs: [
      { name: 'Acme', plan: 'team', members: [{ user: 'alice' }] },
      { name: 'Beta', plan: 'team', members: [{ user: 'alice' }] },
    ],
    projects: [
      { name: 'Acme site', owner: 'alice', org: 'Acme' },
      { name: 'Beta site', owner: 'alice', org: 'Beta' },
    ],
    messages: [...prompts('Acme site', 2, now), ...prompts('Acme site', 3, daysAgo(3)), ...prompts('Acme site', 5, daysAgo(20)), ...prompts('Beta site', 4, now)],
  });
  const [acme, beta] = seeded.orgs.map((o: { id: string }) => o.id);
  for (const [name, projectId] of [['acme-bot', seeded.projects[0].id], ['beta-bot', seeded.projects[1].id]]) {
    const agent = await stack.api.post('/api/me/agents', { name, kind: 'desktop', provider: 'claude', machineName: 'box', projectId }, { token: auth.token });
    expect(agent.status).toBeLessThan(300);
  }
  return { auth, acme, beta };
}

/** Holds the page's requests matching `test` until released; `next()` waits for the next one. */
function holdRequests(page: Page, pattern: string, test: (url: URL) => boolean) {
  const waiting: Route[] = [];
  const arrivals: ((r: Route) => void)[] = [];
  void page.route(pattern, (route) => {
    if (!test(new URL(route.request().url()))) return route.fallback();
    const taker = arrivals.shift();
    if (taker) taker(route);
    else waiting.push(route);
  });
  return {
    next: () => new Promise<Route>((resolve) => (waiting.length ? resolve(waiting.shift()!) : arrivals.push(resolve))),
  };
}

/** Lets a held request go on and waits until the page has read its answer and drawn what it set. */
async function releaseAndSettle(page: Page, route: Route) {
  const answered = page.waitForResponse((r) => r.request() === route.request());
  await route.continue();
  await (await answered).finished();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

async function openConsole(auth: Parameters<typeof stack.storeSession>[1]) {
  const page = await stack.newPage();
  await page.setViewportSize({ width: 1400, height: 1300 });
  await stack.storeSession(page, auth);
  return page;
}

const consoleOf = (page: Page) => page.getByTestId('operations-console');
const totalPrompts = (page: Page) => consoleOf(page).getByTestId('headline').first().locator('.text-2xl').innerText();
const fleetNames = (page: Page) => consoleOf(page).getByTestId('fleet-agent').allInnerTexts();

async function chooseOrg(page: Page, name: string) {
  await page.getByTestId('org-switcher').getByRole('button').first().click();
  await page.getByRole('menuitemradio', { name: new RegExp(name) }).click();
}

describe('the operations console across switches', () => {
  it("after a switch shows the new organisation's figures and agents, also when the old one's answers come last", async () => {
    const { auth, acme } = await seedTwoOrgs();
    const page = await openConsole(auth);
    const acmeLoads = holdRequests(page, '**/api/orgs/*/*', (u) => u.pathname === `/api/orgs/${acme}/stats` || u.pathname === `/api/orgs/${acme}/agents`);
    await page.goto(`${stack.webUrl}/app#settings/analytics`);
    const held = [await acmeLoads.next(), await acmeLoads.next()];

    await chooseOrg(page, 'Beta');
    await consoleOf(page).getByTestId('fleet-agent').getByText('beta-bot').waitFor();
    await consoleOf(page).getByTestId('headline').first().waitFor();
    expect(await totalPrompts(page)).toBe('4');

    for (const route of held) await releaseAndSettle(page, route);
    expect(await consoleOf(page).getByText('Beta', { exact: true }).count()).toBe(1);
    expect(await totalPrompts(page)).toBe('4');
    expect((await fleetNames(page)).join(' ')).not.toContain('acme-bot');
  });

  it('the range pressed last is the range shown, also when an earlier range answers last', async () => {
    const { auth, acme } = await seedTwoOrgs();
    const page = await openConsole(auth);
    const monthLoads = holdRequests(page, '**/api/orgs/*/stats*', (u) => u.pathname === `/api/orgs/${acme}/stats` && u.searchParams.get('range') === '30d');
    await page.goto(`${stack.webUrl}/app#settings/analytics`);
    await consoleOf(page).getByTestId('headline').first().waitFor();
    expect(await totalPrompts(page)).toBe('5');

    await page.getByRole('button', { name: '30 days' }).click();
    const month = await monthLoads.next();
    await page.getByRole('button', { name: 'Today' }).click();
    await expect.poll(() => totalPrompts(page).catch(() => '')).toBe('2');

    await releaseAndSettle(page, month);
    expect(await page.getByRole('button', { name: 'Today' }).getAttribute('aria-pressed')).toBe('true');
    expect(await totalPrompts(page)).toBe('2');
  });

  it('choosing the organisation already active loads its dashboard again', async () => {
    const { auth, acme } = await seedTwoOrgs();
    const page = await openConsole(auth);
    await page.goto(`${stack.webUrl}/app#settings/analytics`);
    await consoleOf(page).getByTestId('fleet-agent').getByText('acme-bot').waitFor();
    const statsLoads = () => stack.requests({ method: 'GET', path: `/api/orgs/${acme}/stats` }).length;
    expect(statsLoads()).toBe(1);

    await chooseOrg(page, 'Acme');
    await expect.poll(statsLoads).toBe(2);
    await consoleOf(page).getByTestId('fleet-agent').getByText('acme-bot').waitFor();
    expect(await totalPrompts(page)).toBe('5');
    expect(await consoleOf(page).getByText('No usage data available.').count()).toBe(0);
  });
});

describe('settings routes', () => {
  it('every hash change applies its section: the address bar, history and in-app links', async () => {
    const { auth } = await seedTwoOrgs();
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app#settings/security`);
    const section = page.getByTestId('settings-section');
    const shown = () => section.getAttribute('data-section');
    await expect.poll(shown).toBe('security');

    // Typed into the address bar.
    await page.evaluate(() => {
      window.location.hash = 'settings/organization';
    });
    await expect.poll(shown).toBe('organization');
    // A link in a page, as the checkout banner's "settings/billing" is followed.
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.href = '#settings/billing';
      document.body.appendChild(a);
      a.click();
      a.remove();
    });
    await expect.poll(shown).toBe('billing');
    await page.getByRole('heading', { name: 'Billing' }).waitFor();
    // Back and forward through those entries.
    await page.goBack();
    await expect.poll(shown).toBe('organization');
    await page.goBack();
    await expect.poll(shown).toBe('security');
    await page.goForward();
    await expect.poll(shown).toBe('organization');
    // A choice in the pane still writes its section into the address.
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Analytics' }).click();
    await expect.poll(() => page.evaluate(() => window.location.hash)).toBe('#settings/analytics');
    expect(await shown()).toBe('analytics');
  });
});
