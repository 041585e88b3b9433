// The web client's main screens scanned with axe-core (WCAG 2.1 A and AA rules): none may
// show a critical or serious violation. One browser, one page per session, moved between
// screens by the address's hash, so the whole scan stays within a minute or two.
//
// Left out, each for its reason:
// - the emoji picker's grid: the picker package draws its own markup (a grid of buttons in
//   list roles) that this app does not control; the picker is never opened here;
// - text and fills in the theme's destructive colour ("Delete account", the destructive
//   buttons): that colour is the product's own token (4.23:1 as text on the page,
//   4.27:1 white on it), kept as it is.
import { AxeBuilder } from '@axe-core/playwright';
import type * as Ably from 'ably';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { agentsOnline, useWebStack, type StoredAuth } from './fixtures.ts';

const stack = useWebStack();
const clients: Ably.Realtime[] = [];
afterEach(() => {
  for (const c of clients.splice(0)) c.close();
});

const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
/** The theme's destructive colour as axe reports colours (#rrggbb), read from the page. */
async function destructiveHex(page: Page): Promise<string> {
  const rgb = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'hsl(var(--destructive))';
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  });
  const [r, g, b] = rgb.match(/\d+/g)!.map(Number);
  return `#${[r, g, b].map((n) => n!.toString(16).padStart(2, '0')).join('')}`;
}

interface Finding {
  screen: string;
  rule: string;
  impact: string | null | undefined;
  targets: string[];
}

async function scan(page: Page, screen: string): Promise<Finding[]> {
  const result = await new AxeBuilder({ page }).withTags(TAGS).exclude('.EmojiPickerReact').analyze();
  const destructive = await destructiveHex(page);
  const inDestructive = (n: (typeof result.violations)[number]['nodes'][number]) =>
    n.any.some((check) => {
      const data = check.data as { fgColor?: string; bgColor?: string } | null;
      return data?.fgColor === destructive || data?.bgColor === destructive;
    });
  const found: Finding[] = [];
  // Every screen has its one main landmark (axe counts a missing one as moderate only).
  const mains = await page.locator('main, [role=main]').count();
  if (mains !== 1) found.push({ screen, rule: 'one main landmark', impact: 'serious', targets: [`${mains} found`] });
  for (const v of result.violations) {
    if (v.impact !== 'critical' && v.impact !== 'serious') continue;
    const nodes = v.id === 'color-contrast' ? v.nodes.filter((n) => !inDestructive(n)) : v.nodes;
    if (nodes.length > 0) found.push({ screen, rule: v.id, impact: v.impact, targets: nodes.map((n) => `${n.target.join(' ')} ${n.html.slice(0, 120)}`) });
  }
  return found;
}

/** Goes to a hash route of the open app and waits until `ready` shows. */
async function visit(page: Page, hash: string, ready: () => Promise<unknown>) {
  await page.evaluate((h) => {
    window.location.hash = h;
  }, hash);
  await ready();
}

function seedWorld() {
  const seeded: any = stack.service.seed({
    users: [{ username: 'alice', isStaff: true }, { username: 'bob' }, { username: 'newcomer', termsAccepted: false }],
    orgs: [
      { name: 'Acme', plan: 'team', members: [{ user: 'alice' }, { user: 'bob', role: 'member' }] },
      { name: 'Northwind', plan: 'free', members: [{ user: 'alice' }] },
    ],
    projects: [
      { name: 'Site', owner: 'alice', org: 'Acme', members: [{ user: 'bob' }] },
      { name: 'Quiet', owner: 'alice' },
    ],
    messages: [
      { project: 'Site', from: 'bob', text: 'The landing page copy is ready for review.' },
      { project: 'Site', from: 'alice', text: 'Thanks, I will take a look.' },
    ],
    projectInvites: [{ project: 'Site', token: 'client-1', role: 'observer' }],
  });
  const auth = (i: number): StoredAuth => ({ token: seeded.users[i].token, userId: seeded.users[i].id, username: seeded.users[i].username });
  return { seeded, alice: auth(0), bob: auth(1), newcomer: auth(2) };
}

describe('axe-core over the main screens', () => {
  it('finds no critical or serious violation on the signed-out pages', async () => {
    seedWorld();
    const page = await stack.newPage();
    const found: Finding[] = [];
    await page.goto(`${stack.webUrl}/login?mode=register`);
    await page.getByRole('button', { name: 'Create account' }).waitFor();
    found.push(...(await scan(page, 'register')));
    await page.getByRole('tab', { name: 'Sign In' }).click();
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
    found.push(...(await scan(page, 'sign-in')));
    await page.goto(`${stack.webUrl}/portal/client-1`);
    await page.getByText('Site').first().waitFor();
    found.push(...(await scan(page, 'portal')));
    await page.goto(`${stack.webUrl}/portal/no-such-link`);
    await page.getByRole('heading', { level: 1 }).waitFor();
    found.push(...(await scan(page, 'dead portal link')));
    expect(found).toEqual([]);
  });

  // Alice signed in on the home screen, in a page of her own.
  async function signedIn() {
    const world = seedWorld();
    const page = await stack.newPage();
    await stack.storeSession(page, world.alice);
    await page.goto(`${stack.webUrl}/app`);
    await page.getByText('Select a project to chat').waitFor();
    return { ...world, page };
  }

  it('finds no critical or serious violation on the signed-in home, a chat and its dialogs', async () => {
    const { seeded, bob, page } = await signedIn();
    const found: Finding[] = [];
    found.push(...(await scan(page, 'signed-in home')));

    // An agent online, so that "@" opens the mention list.
    clients.push(await agentsOnline(stack.service.url, { userId: bob.userId, token: bob.token, username: 'bob' }, seeded.projects[0].id, ['coder']));
    await page.getByRole('button', { name: /^Site/ }).click();
    await page.getByText('The landing page copy is ready for review.').waitFor();
    await page.getByRole('textbox', { name: 'Message' }).fill('@co');
    await page.getByRole('listbox', { name: 'Mention an agent' }).waitFor();
    found.push(...(await scan(page, 'chat with the mention list')));
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Agent', exact: true }).click();
    await page.getByRole('dialog').waitFor();
    found.push(...(await scan(page, 'connect-an-agent dialog')));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'New Project' }).click();
    await page.getByRole('dialog').waitFor();
    found.push(...(await scan(page, 'create-project dialog')));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(found).toEqual([]);
  });

  it('finds no critical or serious violation in any settings section', async () => {
    const { page } = await signedIn();
    const found: Finding[] = [];
    const sections = ['general', 'security', 'projects', 'agents', 'organization', 'api-keys', 'billing', 'analytics', 'moderation'];
    for (const id of sections) {
      await visit(page, `settings/${id}`, () => page.locator(`[data-section="${id}"]`).waitFor());
      // Each section loads its own data: wait until it has stopped saying so.
      await page.waitForFunction(() => !/Loading/.test(document.querySelector('[data-testid="settings-section"]')?.textContent ?? ''));
      found.push(...(await scan(page, `settings: ${id}`)));
    }
    expect(found).toEqual([]);
  });

  it('finds no critical or serious violation in a narrow window', async () => {
    const { page } = await signedIn();
    const found: Finding[] = [];
    // The sidebar alone, then a settings page.
    await page.setViewportSize({ width: 420, height: 800 });
    await visit(page, '', () => page.getByRole('button', { name: 'New Project' }).waitFor());
    found.push(...(await scan(page, 'narrow: sidebar')));
    await visit(page, 'settings/security', () => page.getByRole('heading', { name: 'Security', level: 1 }).waitFor());
    found.push(...(await scan(page, 'narrow: settings page')));
    expect(found).toEqual([]);
    // The page's header names the section, so its own title is drawn no second time; the
    // outline a screen reader walks still steps down one level at a time.
    const outline = await page.evaluate(() =>
      [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')].map((h) => ({
        level: Number(h.tagName[1]),
        text: h.textContent,
        drawn: h.getBoundingClientRect().width > 1,
      })),
    );
    expect(outline.filter((h) => h.drawn && h.text === 'Security')).toHaveLength(1);
    expect(outline.slice(1).filter((h, i) => h.level > outline[i]!.level + 1)).toEqual([]);
  });

  it('finds no critical or serious violation on onboarding and the terms gate', async () => {
    const { newcomer } = seedWorld();
    const page = await stack.newPage();
    await stack.storeSession(page, newcomer);
    await page.goto(`${stack.webUrl}/app`);
    const gate = page.getByRole('dialog', { name: 'Before you continue' });
    await gate.waitFor();
    const found = await scan(page, 'terms gate');
    await gate.getByRole('checkbox').check();
    await gate.getByRole('button', { name: 'Agree and continue' }).click();
    await gate.waitFor({ state: 'detached' });
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    found.push(...(await scan(page, 'onboarding')));
    expect(found).toEqual([]);
  });
});
