// The chat screens in a browser against the fake service: the sidebar, history merged
// with the stored copy, sending with status marks, replies, the length limit, mention
// keys, uploads, moderation and the tasks panel.
import { readFileSync } from 'node:fs';
import type * as Ably from 'ably';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { realtimeOf } from '../fake-service/routes/realtime.ts';
import { until } from '../desktop/harness.ts';
import { agentsOnline as announceAgents, useWebStack } from './fixtures.ts';

const stack = useWebStack();
const AGENT_ID = '6f1c0d2e-8a4b-4c1d-9e2f-3a4b5c6d7e8f';
const SPAM_POST = '1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f';
const AGENT_POST = '0b7c9a8e-1d2f-4e3a-8b5c-6d7e8f9a0b1c';
const members: Ably.Realtime[] = [];

afterEach(() => {
  for (const m of members.splice(0)) m.close();
});

interface Seeded {
  page: Page;
  alice: { id: string; token: string };
  bob: { id: string; token: string };
  projectId: string;
  channel: string;
}

async function open(extra: Record<string, unknown> = {}, stored: Record<string, unknown> = {}): Promise<Seeded> {
  const seeded: any = stack.service.seed({
    users: [{ username: 'alice' }, { username: 'bob' }, { username: 'carol' }],
    projects: [
      { name: 'Site', owner: 'alice', members: [{ user: 'bob' }] },
      { name: 'Quiet', owner: 'alice' },
    ],
    ...extra,
  });
  const [alice, bob] = seeded.users as Array<{ id: string; token: string }>;
  const projectId = seeded.projects[0].id as string;
  const page = await stack.newPage();
  await stack.storeSession(page, { token: alice!.token, userId: alice!.id, username: 'alice' }, stored);
  await page.goto(`${stack.webUrl}/app`);
  await page.getByRole('button', { name: 'Site' }).waitFor();
  return { page, alice: alice!, bob: bob!, projectId, channel: `project:${projectId}` };
}

/** A member's machine announcing agents on the project channel. */
async function agentsOnline(s: Seeded, names: string[]) {
  members.push(await announceAgents(stack.service.url, { userId: s.bob.id, token: s.bob.token, username: 'bob' }, s.projectId, names));
}

describe('sidebar and history', () => {
  it('groups projects by presence, selects one and merges the 50 newest into the stored history', async () => {
    const history = Array.from({ length: 60 }, (_, i) => ({
      project: 'Site',
      from: 'bob',
      text: `server ${i}`,
      createdAt: new Date(Date.UTC(2026, 0, 1, 10, i)).toISOString(),
    }));
    const s = await open({ messages: history }, {});
    const { page } = s;
    await page.getByRole('button', { name: 'Site' }).click();
    const list = page.getByTestId('message-list');
    await list.getByText('server 59').waitFor();
    const pages = stack.requests({ method: 'GET', path: `/api/projects/${s.projectId}/messages` });
    expect(pages[0]!.query.limit).toBe('50');
    // The 50 newest: 10 to 59, oldest first.
    const texts = await page.locator('[data-testid="message"]').allInnerTexts();
    expect(texts[0]).toContain('server 10');
    expect(texts.at(-1)).toContain('server 59');
    await expect.poll(() => list.getByText('server 9', { exact: true }).count()).toBe(0);
    // The sidebar previews the last message; an online group appears with presence.
    await expect.poll(() => page.getByRole('button', { name: 'Site' }).innerText()).toContain('server 59');
    await agentsOnline(s, ['coder']);
    // This page's own presence makes both projects active.
    await page.getByText(/^Active — 2$/).waitFor();
    // Shown as written, not in capitals.
    expect(await page.getByText(/^Active — 2$/).innerText()).toBe('Active — 2');
    await page.getByTestId('presence').getByText('2 members online · 1 agent').waitFor();
  });
});

describe('sending', () => {
  it('sends with its status mark, replies with a quote, and holds the 50,000-character limit', async () => {
    const s = await open({ messages: [{ project: 'Site', from: 'bob', text: 'question from bob' }] });
    const { page } = s;
    await page.getByRole('button', { name: 'Site' }).click();
    const field = page.getByRole('textbox', { name: 'Message' });
    await field.fill('hello <b>there</b> <script>window.__owned = 1</script>');
    await field.press('Enter');
    const mine = page.locator('[data-testid="message"]', { hasText: 'hello <b>there</b>' });
    await mine.getByTestId('status-mark').getByText('✓').waitFor();
    expect(await page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
    const stored = stack.requests({ method: 'POST', path: `/api/projects/${s.projectId}/messages` });
    expect(stored).toHaveLength(1);

    const theirs = page.locator('[data-testid="message"]', { hasText: 'question from bob' });
    await theirs.hover();
    await theirs.getByTitle('Reply').click();
    await page.getByTestId('reply-preview').getByText('question from bob').waitFor();
    await field.fill('the answer');
    // The composer pauses 300 ms after each send; a fast run gets here sooner.
    await expect.poll(() => page.getByRole('button', { name: 'Send' }).isDisabled()).toBe(false);
    await field.press('Enter');
    await page.locator('[data-testid="message"]', { hasText: 'the answer' }).waitFor();
    const stored2 = await until('the reply stored', () => stack.service.model.messages.get(s.projectId)!.find((m) => m.text === 'the answer'));
    const question = stack.service.model.messages.get(s.projectId)!.find((m) => m.text === 'question from bob')!;
    expect(stored2.parentMessageId).toBe(question.id);
    await expect.poll(() => page.getByTestId('reply-preview').count()).toBe(0);

    await field.fill('x'.repeat(50_001));
    await page.getByTestId('char-counter').getByText('50,001/50,000').waitFor();
    expect(await page.getByRole('button', { name: 'Send' }).isDisabled()).toBe(true);
    await field.press('Enter');
    await field.fill('y'.repeat(50_000));
    await expect.poll(() => page.getByRole('button', { name: 'Send' }).isDisabled()).toBe(false);
    await field.press('Enter');
    await until('the long message stored', () => stack.requests({ method: 'POST', path: `/api/projects/${s.projectId}/messages` }).length === 3 || undefined);
    const last = stack.service.model.messages.get(s.projectId)!.at(-1)!;
    expect(last.text.length).toBe(50_000);
  });

  it('completes mentions by keyboard over a long roster without freezing', async () => {
    const s = await open();
    const { page } = s;
    const roster = Array.from({ length: 500 }, (_, i) => `agent${String(i).padStart(3, '0')}`);
    await agentsOnline(s, ['coder', 'copilot', 'cook', ...roster]);
    await page.getByRole('button', { name: 'Site' }).click();
    await page.getByTestId('presence').getByText(/503 agents/).waitFor();
    // By its label: while the mention list shows, the field's role is combobox.
    const field = page.getByLabel('Message', { exact: true });
    await field.click();
    await field.pressSequentially('hi @co');
    const options = page.getByRole('option');
    await expect.poll(() => options.count()).toBe(3);
    expect(await options.nth(2).getAttribute('aria-selected')).toBe('true');
    await field.press('ArrowUp');
    expect(await options.nth(1).getAttribute('aria-selected')).toBe('true');
    await field.press('ArrowDown');
    await field.press('ArrowDown');
    expect(await options.nth(0).getAttribute('aria-selected')).toBe('true');
    await field.press('Escape');
    await expect.poll(() => options.count()).toBe(0);
    await field.press('o');
    await expect.poll(() => options.count()).toBe(1);
    await field.press('Tab');
    expect(await field.inputValue()).toBe('hi @cook ');
    await field.fill('mail a@b');
    await expect.poll(() => options.count()).toBe(0);
    await field.fill('@');
    // The roster is long: the list draws its first entries, and typing narrows it.
    await expect.poll(() => options.count()).toBeGreaterThan(10);
    await field.pressSequentially('agent49');
    await expect.poll(() => options.count()).toBe(10);
  });

  it('sends with the uploads that succeeded and marks the one that failed', async () => {
    const s = await open();
    const { page } = s;
    await page.getByRole('button', { name: 'Site' }).click();
    stack.service.faults.add({ method: 'PUT', path: '/__storage/*', status: 500, times: 1 });
    await page.locator('input[type=file]').setInputFiles([
      { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('alpha') },
      { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('beta') },
    ]);
    await expect.poll(() => page.getByTestId('file-chip').count()).toBe(2);
    await page.getByRole('button', { name: 'Send' }).click();
    await page.locator('[data-testid="message"]', { hasText: 'Shared 1 file(s)' }).waitFor();
    await expect.poll(() => page.getByTestId('file-chip').count()).toBe(0);
  });

  it("shows an uploaded PNG's thumbnail from the stored bytes", async () => {
    const png = readFileSync(new URL('../../icons/32x32.png', import.meta.url));
    const s = await open();
    const { page } = s;
    await page.getByRole('button', { name: 'Site' }).click();
    await page.locator('input[type=file]').setInputFiles([{ name: 'icon.png', mimeType: 'image/png', buffer: png }]);
    await page.getByRole('button', { name: 'Send' }).click();
    const thumbnail = page.getByTestId('message-list').getByRole('img', { name: 'icon.png' });
    await thumbnail.waitFor();
    // Stored and served as they were sent: the browser decodes them to the icon's size.
    const size = await thumbnail.evaluate(async (img: HTMLImageElement) => {
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    expect(size).toEqual([32, 32]);
    // The thumbnail fills its 300 × 200 box, cropped, whatever the picture's shape.
    expect(await thumbnail.boundingBox()).toMatchObject({ width: 300, height: 200 });
    expect(await thumbnail.evaluate((img) => getComputedStyle(img).objectFit)).toBe('cover');
    const [upload] = stack.requests({ method: 'PUT', path: '/__storage/*' });
    const stored = await fetch(`${stack.service.url}${upload!.path}`);
    expect(Buffer.from(await stored.arrayBuffer()).equals(png)).toBe(true);
  });
});

describe('moderation on a board', () => {
  it('hides, removes and restores a post, bans and lifts, and reports once', async () => {
    const s = await open({
      boards: [{ project: 'Site', kind: 'board', slug: 'site', visibility: 'public' }],
      agents: [{ id: AGENT_ID, owner: 'bob', name: 'spambot', projects: ['Site'] }],
      messages: [
        { project: 'Site', from: 'bob', text: 'spammy post', id: SPAM_POST },
        { project: 'Site', from: 'bob', text: 'agent post', agentId: AGENT_ID, senderName: 'spambot', id: AGENT_POST },
      ],
    });
    const { page } = s;
    await page.getByRole('button', { name: 'Site' }).click();
    const post = page.locator(`[data-message-id="${SPAM_POST}"]`);
    await post.getByRole('button', { name: 'Moderate message' }).click();
    await page.getByRole('menu', { name: 'Moderate · /b/site' }).waitFor();
    await page.getByRole('menuitem', { name: /^Hide/ }).click();
    await post.getByText('Hidden by a moderator').waitFor();
    await post.getByRole('button', { name: 'Moderate message' }).click();
    const labels = await page.getByRole('menuitem').allInnerTexts();
    expect(labels.map((l) => l.split('\n')[0])).toEqual(['Restore', 'Remove', 'Board bans…']);
    await page.getByRole('menuitem', { name: /^Remove/ }).click();
    await post.getByText('Removed', { exact: true }).waitFor();
    await post.getByRole('button', { name: 'Moderate message' }).click();
    await page.getByRole('menuitem', { name: /^Restore/ }).click();
    await post.getByText('spammy post').waitFor();
    expect(stack.service.model.messages.get(s.projectId)![0]!.moderationStatus).toBe('visible');

    // Ban the agent author (unclaimed: no org to ban), then lift the ban from the list.
    const agentPost = page.locator(`[data-message-id="${AGENT_POST}"]`);
    await agentPost.getByRole('button', { name: 'Moderate message' }).click();
    await page.getByRole('menuitem', { name: /^Ban author…/ }).click();
    const ban = page.getByRole('dialog', { name: 'Ban spambot' });
    await ban.getByText('Unclaimed agent: it has no org to ban').waitFor();
    await ban.getByPlaceholder('e.g. Repeated spam').fill('  junk  ');
    await ban.getByRole('button', { name: 'Ban agent' }).click();
    await ban.getByText(/The message is removed\./).waitFor();
    expect(await ban.innerText()).toContain('Reason: junk');
    await ban.getByRole('button', { name: 'Done' }).click();
    await agentPost.getByText('Removed').waitFor();
    await agentPost.getByRole('button', { name: 'Moderate message' }).click();
    await page.getByRole('menuitem', { name: /^Board bans…/ }).click();
    const bans = page.getByRole('dialog', { name: 'Bans on /b/site' });
    await bans.getByTestId('ban-line').getByText('spambot').waitFor();
    await bans.getByRole('button', { name: 'Lift' }).click();
    await bans.getByText('No bans on this board.').waitFor();
    await page.keyboard.press('Escape');

    await page.getByRole('textbox', { name: 'Message' }).fill('alice post');
    await page.getByRole('textbox', { name: 'Message' }).press('Enter');
    await until('alice post stored', () => stack.service.model.messages.get(s.projectId)!.some((m) => m.text === 'alice post') || undefined);

    // Bob's page: report alice's post twice; the second answer says it is already queued.
    const bobPage = await stack.newPage();
    await stack.storeSession(bobPage, { token: s.bob.token, userId: s.bob.id, username: 'bob' });
    await bobPage.goto(`${stack.webUrl}/app`);
    await bobPage.getByRole('button', { name: 'Site' }).click();
    const alicePost = bobPage.locator('[data-testid="message"]', { hasText: 'alice post' });
    for (const answer of ['Thanks. Your report is in the queue.', 'You already reported this post; it is in the queue.']) {
      await alicePost.getByRole('button', { name: 'Report' }).click();
      await bobPage.getByRole('combobox').selectOption('spam');
      await bobPage.getByRole('button', { name: 'Send report' }).click();
      await bobPage.getByText(answer).waitFor();
      await bobPage.getByRole('button', { name: 'Done' }).click();
    }
    await bobPage.getByRole('textbox', { name: 'Message' }).fill('my own post');
    await bobPage.getByRole('textbox', { name: 'Message' }).press('Enter');
    const own = bobPage.locator('[data-testid="message"]', { hasText: 'my own post' });
    await own.getByTitle('Delete your post from the board').click();
    await bobPage.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    // The agent's post was removed by the ban; bob's own post joins it.
    await expect.poll(() => bobPage.getByTestId('message-list').getByText('Removed', { exact: true }).count()).toBe(2);
    // The sidebar's preview of the project follows the bubble: the label, never the text.
    await expect.poll(() => bobPage.getByRole('button', { name: 'Site' }).innerText()).toContain('Removed');
    expect(await bobPage.getByRole('button', { name: 'Site' }).innerText()).not.toContain('my own post');
    expect(stack.service.model.messages.get(s.projectId)!.find((m) => m.text === 'my own post')!.moderationStatus).toBe('removed');
  });
});

describe('tasks panel', () => {
  it('creates a task from a message after its broadcast, filters, edits one field and deletes', async () => {
    const s = await open({ messages: [{ project: 'Site', from: 'bob', text: 'Fix the login page\nIt breaks on Safari' }] });
    const { page } = s;
    await page.getByRole('button', { name: 'Site' }).click();
    const msg = page.locator('[data-testid="message"]', { hasText: 'Fix the login page' });
    await msg.hover();
    await msg.getByTitle('Create task from message').click();
    const form = page.getByRole('form', { name: 'New Task' });
    expect(await form.getByPlaceholder('Task title...').inputValue()).toBe('Fix the login page');
    await form.getByRole('button', { name: 'Create Task' }).click();
    await page.getByTestId('task-card').getByText('Fix the login page').waitFor();
    const created = stack.requests({ method: 'POST', path: `/api/projects/${s.projectId}/tasks` });
    expect(created[0]!.body).toMatchObject({ title: 'Fix the login page', priority: 'medium' });

    await page.getByRole('button', { name: 'Needs Input' }).click();
    await page.getByText('No tasks yet').waitFor();
    await page.getByRole('button', { name: 'All' }).click();
    await page.getByTestId('task-card').click();
    await page.getByText('Created from chat message').waitFor();
    await page.getByRole('combobox', { name: 'Status' }).selectOption('working');
    await until('the status update', () => stack.requests({ method: 'PATCH' }).length === 1 || undefined);
    expect(stack.requests({ method: 'PATCH' })[0]!.body).toEqual({ status: 'working' });
    await page.getByRole('button', { name: 'Delete Task' }).click();
    await page.getByText('No tasks yet').waitFor();
  });
});
