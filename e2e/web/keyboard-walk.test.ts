// A walk through the web client with the keyboard alone: sign in, open a project, reach the
// composer by the skip link, send a message, complete a mention, open settings, change
// section, close them, open and close a dialog. After every step the focus is on a named
// control (or the main content, where a sign-in puts it), never on the page's body.
import type * as Ably from 'ably';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { agentsOnline, useWebStack } from './fixtures.ts';

const stack = useWebStack();
const clients: Ably.Realtime[] = [];
afterEach(() => {
  for (const c of clients.splice(0)) c.close();
});

interface Focused {
  tag: string;
  role: string | null;
  name: string;
}

/** What has the focus: its tag, role and the name a screen reader would give it (roughly). */
function focused(page: Page): Promise<Focused> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return { tag: 'body', role: null, name: '' };
    const byIds = (ids: string | null) =>
      (ids ?? '')
        .split(/\s+/)
        .map((id) => document.getElementById(id)?.textContent ?? '')
        .join(' ')
        .trim();
    // Text content without what is hidden from screen readers (an avatar's initial).
    const text = (node: Node): string =>
      node instanceof HTMLElement || node instanceof SVGElement
        ? node.getAttribute('aria-hidden') === 'true'
          ? ''
          : Array.from(node.childNodes, text).join('')
        : (node.textContent ?? '');
    const labelled = (el as HTMLInputElement).labels?.[0]?.textContent ?? '';
    const name = el.getAttribute('aria-label') || byIds(el.getAttribute('aria-labelledby')) || labelled || text(el) || el.getAttribute('title') || '';
    return { tag: el.tagName.toLowerCase(), role: el.getAttribute('role'), name: name.replace(/\s+/g, ' ').trim() };
  });
}

/** The focus is somewhere meaningful: a named control, or the main content. */
async function expectNamedFocus(page: Page, step: string): Promise<Focused> {
  const f = await focused(page);
  expect(f.tag, `${step}: the focus fell to the page's body`).not.toBe('body');
  if (f.tag !== 'main') expect(f.name, `${step}: the focused ${f.tag} has no name`).not.toBe('');
  return f;
}

/** Presses Tab (or Shift+Tab) until the focus is on a control whose name matches; every stop on the way must be named. */
async function tabTo(page: Page, name: RegExp, { back = false, max = 60 } = {}): Promise<void> {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const f = await expectNamedFocus(page, `tabbing to ${name}`);
    if (name.test(f.name)) return;
  }
  throw new Error(`no Tab stop named ${name} within ${max} presses`);
}

describe('keyboard walk', () => {
  it('signs in, chats, mentions, visits settings and a dialog with the keyboard alone', async () => {
    const seeded: any = stack.service.seed({
      users: [{ username: 'alice' }, { username: 'bob' }],
      projects: [{ name: 'Site', owner: 'alice', members: [{ user: 'bob' }] }],
      messages: [{ project: 'Site', from: 'bob', text: 'Morning!' }],
    });
    const [, bob] = seeded.users;
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/login?mode=signin`);
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();

    // Sign in.
    await tabTo(page, /^Username$/);
    await page.keyboard.type('alice');
    await tabTo(page, /^Password$/);
    await page.keyboard.type('password123');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: /^Site/ }).waitFor();
    await expect.poll(async () => (await focused(page)).tag).toBe('main');

    // Open the project.
    clients.push(await agentsOnline(stack.service.url, { userId: bob.id, token: bob.token, username: 'bob' }, seeded.projects[0].id, ['coder']));
    // The sidebar stands before the main content: back from there to the project.
    await tabTo(page, /^Site/, { back: true });
    await page.keyboard.press('Enter');
    // The sidebar's entry previews the last message too: look for it in the message list only.
    const messages = page.getByTestId('message-list');
    await messages.getByText('Morning!').waitFor();
    await expectNamedFocus(page, 'after opening the project');

    // The skip link is the first Tab stop of the page and leads to the message field.
    await tabTo(page, /^Skip to message field$/, { back: true });
    await page.keyboard.press('Enter');
    expect(await focused(page)).toMatchObject({ tag: 'textarea', name: 'Message' });

    // Send a message.
    await page.keyboard.type('hello from the keyboard');
    await page.keyboard.press('Enter');
    await messages.getByRole('article').filter({ hasText: 'hello from the keyboard' }).waitFor();
    await expect.poll(async () => (await focused(page)).name).toBe('Message');

    // Complete a mention: while the list shows, the field is its combobox.
    await page.keyboard.type('@co');
    const field = page.getByRole('combobox', { name: 'Message' });
    await field.waitFor();
    const listId = await field.getAttribute('aria-controls');
    const active = await field.getAttribute('aria-activedescendant');
    expect(await page.locator(`[id="${listId}"]`).getAttribute('role')).toBe('listbox');
    expect(await page.locator(`[id="${active}"]`).textContent()).toContain('coder');
    await page.keyboard.press('Tab');
    await expect.poll(() => page.getByRole('textbox', { name: 'Message' }).inputValue()).toBe('@coder ');
    await expectNamedFocus(page, 'after completing the mention');

    // Settings: the pane's heading takes the focus; a section changes; Escape closes and
    // gives the focus back to the button that opened the pane.
    await tabTo(page, /^Settings: alice$/, { back: true });
    await page.keyboard.press('Enter');
    await expect.poll(() => focused(page)).toMatchObject({ tag: 'h1', name: 'Settings' });
    await tabTo(page, /^Security$/);
    await page.keyboard.press('Enter');
    await page.locator('[data-section="security"]').waitFor();
    await expectNamedFocus(page, 'after changing section');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'New Project' }).waitFor();
    await expect.poll(async () => (await focused(page)).name).toBe('Settings: alice');

    // A dialog: the focus goes inside, and back to the button when it closes.
    await tabTo(page, /New Project/, { back: true });
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor();
    expect(await page.evaluate(() => !!document.activeElement?.closest('[role=dialog]'))).toBe(true);
    await expectNamedFocus(page, 'in the dialog');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await expect.poll(async () => (await focused(page)).name).toMatch(/New Project/);
  });
});
