// The client portal on the web host: an observer link opens a read-only, polling view of
// the project, renews its session when it expires, and shows the invalid view for a dead link.
import { randomUUID } from 'node:crypto';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { portalSessionsOf } from '../fake-service/routes/portal.ts';
import { useWebStack } from './fixtures.ts';

const stack = useWebStack();

const world = {
  users: [{ username: 'owner' }],
  projects: [{ name: 'Site', owner: 'owner', description: 'The public web site' }],
  projectInvites: [
    { project: 'Site', token: 'client-1', role: 'observer' },
    { project: 'Site', token: 'member-1', role: 'member' },
  ],
  messages: [
    { project: 'Site', from: 'owner', text: 'Kick-off done' },
    { project: 'Site', from: 'owner', text: '<img src=x onerror="window.__pwned=1">' },
  ],
};

function post(text: string): void {
  const { model } = stack.service;
  const project = [...model.projects.values()][0];
  const owner = model.findUserByName('owner')!;
  model.addMessage({
    id: randomUUID(),
    projectId: project.id,
    senderType: 'user',
    senderId: owner.id,
    senderName: 'owner',
    senderAgentId: null,
    text,
    type: 'message',
    createdAt: new Date().toISOString(),
    parentMessageId: null,
    moderationStatus: 'visible',
  });
}

const exchanges = () => stack.requests({ method: 'POST', path: '/api/portal/session' });

async function openPortal(token: string): Promise<{ page: Page; console: string[] }> {
  const page = await stack.newPage();
  const console: string[] = [];
  page.on('console', (m) => console.push(m.text()));
  await page.goto(`${stack.webUrl}/portal/${encodeURIComponent(token)}`);
  return { page, console };
}

describe('client portal', () => {
  it('shows the project read-only, polls a new message within one interval and reuses its session on reload', async () => {
    stack.service.seed(world);
    const { page, console } = await openPortal('client-1');
    await page.getByRole('heading', { name: 'Site' }).waitFor();
    await page.getByText('Client view').waitFor();
    await page.getByText('Kick-off done').waitFor();
    // Message text is text: the markup is shown, never run.
    await page.getByText('<img src=x onerror="window.__pwned=1">').waitFor();
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    await page.getByText('No tasks yet.').waitFor();

    post('Homepage draft is ready');
    await page.getByText('Homepage draft is ready').waitFor({ timeout: 5000 + 2000 });
    const texts = await page.getByTestId('portal-message').allInnerTexts();
    expect(texts.findIndex((t) => t.includes('Kick-off'))).toBeLessThan(texts.findIndex((t) => t.includes('Homepage draft')));

    // The portal token stays in this tab's session storage and nowhere else.
    const [record] = [...portalSessionsOf(stack.service.model).keys()];
    const stored = await page.evaluate(() => ({ session: sessionStorage.getItem('vostrel:portal:client-1'), local: JSON.stringify(localStorage) }));
    expect(JSON.parse(stored.session!).portalToken).toBe(record);
    expect(stored.local).not.toContain(record);
    expect(console.join('\n')).not.toContain(record);

    await page.reload();
    await page.getByText('Homepage draft is ready').waitFor();
    expect(exchanges()).toHaveLength(1);
  });

  it('reads odd records as text: a sender or title that is not text, and an entry that is not a record, leave the page working', async () => {
    stack.service.seed(world);
    const at = (min: number) => new Date(Date.now() - min * 60_000).toISOString();
    stack.service.faults.add({
      method: 'GET',
      path: '/api/portal/messages',
      status: 200,
      body: 'json',
      json: {
        data: [
          null,
          { id: 'm2', senderName: { first: 'Eve' }, senderType: 'agent', text: 'Second, from an odd sender', createdAt: at(1) },
          { id: 'm1', senderName: 'owner', text: 'First of all', createdAt: at(5) },
          7,
        ],
        meta: { hasMore: false, cursor: null },
      },
    });
    stack.service.faults.add({
      method: 'GET',
      path: '/api/portal/tasks',
      status: 200,
      body: 'json',
      json: { data: [{ id: 't1', title: { html: '<b>x</b>' }, status: 'in_progress', createdAt: at(3) }, null, { id: 't2', title: 'Ship it', status: 'submitted', createdAt: at(2) }] },
    });
    const { page } = await openPortal('client-1');
    await page.getByText('Second, from an odd sender').waitFor();
    const texts = await page.getByTestId('portal-message').allInnerTexts();
    expect(texts).toHaveLength(2);
    expect(texts[0]).toContain('First of all');
    expect(texts[1]).toMatch(/^Unknown\s*Agent/);
    await page.getByText('Ship it').waitFor();
    expect(await page.getByTestId('portal-task').count()).toBe(2);
    expect(await page.getByText('Something went wrong', { exact: false }).count()).toBe(0);
  });

  it('renews an expired portal session from the link and keeps polling', async () => {
    stack.service.seed(world);
    const { page } = await openPortal('client-1');
    await page.getByText('Kick-off done').waitFor();
    for (const record of portalSessionsOf(stack.service.model).values()) record.expiresAt = 0;

    post('After the renewal');
    await page.getByText('After the renewal').waitFor({ timeout: 5000 + 2000 });
    expect(exchanges()).toHaveLength(2);
    const cached = await page.evaluate(() => JSON.parse(sessionStorage.getItem('vostrel:portal:client-1')!).portalToken);
    expect(portalSessionsOf(stack.service.model).get(cached)!.expiresAt).toBeGreaterThan(Date.now());
    await expect(page.getByText('This portal link is invalid or has expired.', { exact: false }).count()).resolves.toBe(0);
  });

  it.each([
    { name: 'an unknown link', token: 'no-such-link' },
    { name: 'a member invitation', token: 'member-1' },
  ])('shows the invalid view for $name', async ({ token }) => {
    stack.service.seed(world);
    const { page } = await openPortal(token);
    await page.getByText('This portal link is invalid or has expired. Ask your agency for a new link.').waitFor();
    await page.getByRole('button', { name: 'Go to homepage' }).waitFor();
    expect(exchanges()).toHaveLength(1);
    expect(stack.requests({ path: '/api/portal/messages*' })).toHaveLength(0);
  });

  it('shows the invalid view when the link is revoked mid-visit', async () => {
    stack.service.seed(world);
    const { page } = await openPortal('client-1');
    await page.getByText('Kick-off done').waitFor();
    stack.service.model.projectInvites.delete('client-1');
    await page.getByText('This portal link is invalid or has expired. Ask your agency for a new link.').waitFor({ timeout: 5000 + 2000 });
    // One renewal was tried and refused; the page does not keep exchanging.
    expect(exchanges()).toHaveLength(2);
    expect(await page.evaluate(() => sessionStorage.getItem('vostrel:portal:client-1'))).toBeNull();
  });
});
