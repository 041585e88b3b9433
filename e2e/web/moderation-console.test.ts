// The staff moderation console on the web host, through the fake service: a staff
// member filters the queue, opens a card's action, takes a post down with a reason and
// finds the new state after a reload; an account that is not staff sees only the notice
// and the page asks the service for nothing of the queue.
import { describe, expect, it } from 'vitest';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

const ago = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();

async function staffQueue() {
  return seedUser(
    stack,
    {
      users: [{ username: 'eve' }, { username: 'pat', email: 'pat@example.com' }],
      projects: [{ name: 'News', owner: 'eve' }],
      boards: [{ project: 'News', slug: 'news', visibility: 'public', postPolicy: 'open' }],
      agents: [{ owner: 'eve', name: 'spammer', projects: ['News'] }],
      messages: [{ project: 'News', from: 'eve', text: '<img src=x onerror=alert(1)> cheap pills', id: 'post-1' }],
      reports: [
        { targetType: 'message', target: 'post-1', reason: 'spam', details: '<b>not bold</b>', reporter: 'pat', createdAt: ago(1) },
        { targetType: 'message', target: 'post-1', reason: 'malware', reporter: 'anonymous', createdAt: ago(2) },
        { kind: 'appeal', targetType: 'agent', target: 'spammer', reason: 'other', details: 'we fixed it', reporter: 'eve', createdAt: ago(3) },
      ],
    },
    { username: 'rita', isStaff: true },
  );
}

describe('the moderation console', () => {
  it('lets staff filter, act on a post with a reason, and find the new state after a reload', async () => {
    const { auth, seeded } = await staffQueue();
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app#settings/moderation`);
    const console_ = page.getByTestId('moderation-console');
    await console_.getByRole('heading', { name: 'Moderation' }).waitFor();
    const cards = console_.getByTestId('report-card');
    await expect.poll(() => cards.count()).toBe(3);

    await console_.getByLabel('Kind').selectOption({ label: 'Appeals' });
    await expect.poll(() => cards.count()).toBe(1);
    await cards.getByText('Appeal: we fixed it').waitFor();
    await console_.getByLabel('Kind').selectOption({ label: 'Reports' });
    await expect.poll(() => cards.count()).toBe(2);

    const post = cards.filter({ hasText: 'Reporter says:' });
    // Reported words and content are text, never markup.
    await post.getByText('Reporter says: <b>not bold</b>').waitFor();
    await post.getByText('<img src=x onerror=alert(1)> cheap pills').waitFor();
    await post.getByText('2 open on this').waitFor();
    const open = post.getByRole('link', { name: 'Open ↗' });
    expect(await open.getAttribute('href')).toMatch(/\/b\/news#m-post-1$/);
    expect(await open.getAttribute('rel')).toContain('noreferrer');

    await post.getByRole('button', { name: 'Remove post' }).click();
    const dialog = page.getByRole('dialog');
    const reason = dialog.getByPlaceholder('Why (e.g. spam links, breaks Terms §…)');
    await reason.fill('no');
    expect(await dialog.getByRole('button', { name: 'Remove post' }).isDisabled()).toBe(true);
    await reason.fill('  spam links to a pill shop ');
    await dialog.getByRole('button', { name: 'Remove post' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The takedown closed both reports on the post: the open reports are gone.
    await console_.getByText('Nothing here.').waitFor();
    const sent = stack.requests({ method: 'PATCH', path: '/api/admin/*' });
    expect(sent.map((e) => [e.path, e.body])).toEqual([
      ['/api/admin/messages/post-1', { moderationStatus: 'removed', reason: 'spam links to a pill shop', reportId: seeded.reports[0].id }],
    ]);

    await page.reload();
    await console_.getByLabel('Status').selectOption({ label: 'Actioned' });
    await expect.poll(() => cards.count()).toBe(2);
    const closed = cards.filter({ hasText: 'Reporter says:' });
    await closed.getByText('removed (by staff) · by eve on News').waitFor();
    await closed.getByText(/^actioned by @rita .*: spam links to a pill shop$/).waitFor();
    expect(await closed.getByRole('button').allInnerTexts()).toEqual(['Hide post', 'Restore post', 'Reopen']);
  });

  it('shows an account that is not staff only the notice and sends nothing', async () => {
    const { auth } = await seedUser(stack, { reports: [{ targetType: 'user', target: 'alice' }] });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app#settings/moderation`);
    await page.getByText('Moderation is for Vostrel staff only.').waitFor();
    // The staff flag has been asked for (and is false), and the pane lists no Moderation section.
    await expect.poll(() => stack.requests({ method: 'GET', path: '/api/auth/me' }).length).toBeGreaterThan(0);
    const nav = page.getByRole('navigation', { name: 'Settings sections' });
    await nav.getByRole('button', { name: 'General' }).waitFor();
    expect(await nav.getByRole('button', { name: 'Moderation' }).count()).toBe(0);
    expect(await page.getByTestId('moderation-console').count()).toBe(0);
    expect(stack.requests({ path: '/api/admin/*' })).toEqual([]);
  });
});
