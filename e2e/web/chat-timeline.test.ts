// The timeline's scrolling in a real browser: a long stored history opens at its end with
// only a window of bubbles drawn, the window grows at the top without moving the view, and
// a streaming reply is followed only while the reader stays near the bottom.
import type * as Ably from 'ably';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { ablyForService } from '../fake-service/realtime/client.ts';
import { useWebStack } from './fixtures.ts';

const stack = useWebStack();
const members: Ably.Realtime[] = [];

afterEach(() => {
  for (const m of members.splice(0)) m.close();
});

const STORED = 500;

async function openLongHistory() {
  const seeded: any = stack.service.seed({
    users: [{ username: 'alice' }, { username: 'bob' }],
    projects: [{ name: 'Long', owner: 'alice', members: [{ user: 'alice', role: 'admin' }, { user: 'bob' }] }],
  });
  const [alice, bob] = seeded.users as Array<{ id: string; token: string }>;
  const projectId = seeded.projects[0].id as string;
  const start = Date.UTC(2026, 0, 1);
  const history = Array.from({ length: STORED }, (_, i) => ({
    id: `h-${i}`,
    conversationId: projectId,
    sender: i % 2 ? 'them' : 'me',
    senderName: i % 2 ? 'coder' : 'alice',
    text: `stored ${i} ${'lorem ipsum '.repeat(1 + (i % 5))}`,
    timestamp: new Date(start + i * 1000).toISOString(),
    status: 'done',
  }));
  const page = await stack.newPage();
  await stack.storeSession(page, { token: alice!.token, userId: alice!.id, username: 'alice' }, { chat_messages: { [projectId]: history } });
  await page.goto(`${stack.webUrl}/app`);
  await page.getByRole('button', { name: 'Long' }).click();
  await page.locator(`[data-message-id="h-${STORED - 1}"]`).waitFor();
  return { page, bob: bob!, projectId };
}

const geometry = (page: Page) =>
  page.getByTestId('message-list').evaluate((el) => ({
    top: el.scrollTop,
    fromBottom: el.scrollHeight - el.scrollTop - el.clientHeight,
    drawn: el.querySelectorAll('[data-message-id]').length,
  }));

const topOf = (page: Page, id: string) => page.locator(`[data-message-id="${id}"]`).evaluate((el) => el.getBoundingClientRect().top);

describe('timeline scrolling', () => {
  it('opens at the end of a long history and grows at the top without moving the view', async () => {
    const { page } = await openLongHistory();
    await expect.poll(async () => (await geometry(page)).fromBottom).toBeLessThan(2);
    const opened = await geometry(page);
    expect(opened.drawn).toBeGreaterThan(0);
    expect(opened.drawn).toBeLessThan(STORED);

    // Reaching the top draws older bubbles above; the oldest one drawn before stays put.
    const oldest = `h-${STORED - opened.drawn}`;
    const before = await page.getByTestId('message-list').evaluate((el, id) => {
      el.scrollTop = 0;
      // Read before the scroll event, which is what draws more, is dispatched.
      return el.querySelector(`[data-message-id="${id}"]`)!.getBoundingClientRect().top;
    }, oldest);
    await expect.poll(async () => (await geometry(page)).drawn).toBeGreaterThan(opened.drawn);
    expect(Math.abs((await topOf(page, oldest)) - before)).toBeLessThan(2);
    expect((await geometry(page)).top).toBeGreaterThan(0);
  });

  it('follows a streaming reply unless the reader scrolled up, and again once back at the bottom', async () => {
    const { page, bob, projectId } = await openLongHistory();
    await expect.poll(async () => (await geometry(page)).fromBottom).toBeLessThan(2);
    const member = ablyForService(stack.service.url, bob.id, bob.token);
    members.push(member);
    const channel = member.channels.get(`project:${projectId}`);
    await channel.attach();
    const replyId = crypto.randomUUID();
    const chunk = (text: string) =>
      channel.publish('message', { type: 'chunk', from: bob.id, fromUsername: 'coder', projectId, text, messageId: replyId, agentName: 'coder' });
    await channel.publish('message', { type: 'typing', from: bob.id, fromUsername: 'coder', projectId, text: '', messageId: crypto.randomUUID(), responseId: replyId, agentName: 'coder' });
    const reply = page.locator(`[data-message-id="${replyId}"]`);

    for (let i = 0; i < 20; i++) await chunk(`line ${i}\n`);
    await reply.getByText('line 19', { exact: false }).waitFor();
    await expect.poll(async () => (await geometry(page)).fromBottom).toBeLessThan(2);

    // Scrolled up by more than 100 pixels: new lines do not move the view.
    const up = await page.getByTestId('message-list').evaluate((el) => {
      el.scrollTop = el.scrollHeight - el.clientHeight - 300;
      el.dispatchEvent(new Event('scroll'));
      return el.scrollTop;
    });
    for (let i = 20; i < 40; i++) await chunk(`line ${i}\n`);
    await reply.getByText('line 39', { exact: false }).waitFor();
    // Two frames give a follow that was wrongly asked for the time to start.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect((await geometry(page)).top).toBe(up);

    // Back at the bottom, the next lines are followed again.
    await page.getByTestId('message-list').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      el.dispatchEvent(new Event('scroll'));
    });
    for (let i = 40; i < 60; i++) await chunk(`line ${i}\n`);
    await reply.getByText('line 59', { exact: false }).waitFor();
    await expect.poll(async () => (await geometry(page)).fromBottom).toBeLessThan(2);
  });
});
