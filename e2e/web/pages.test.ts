// The web host's link pages: organisation and project invitations, the
// password-reset page and the not-found page.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

/** Every address the page's main frame shows, history-API navigations included. */
function trackUrls(page: Page): string[] {
  const urls: string[] = [];
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame()) urls.push(new URL(frame.url()).pathname);
  });
  return urls;
}

const invites = {
  users: [{ username: 'owner' }],
  orgs: [{ name: 'Acme', members: [{ user: 'owner' }] }],
  projects: [{ name: 'Site', owner: 'owner', description: 'The public web site' }],
  orgInvites: [
    { org: 'Acme', token: 'team/2026', role: 'admin' },
    { org: 'Acme', token: 'old', expired: true },
    { org: 'Acme', token: 'full', exhausted: true },
  ],
  projectInvites: [
    { project: 'Site', token: 'site-1' },
    { project: 'Site', token: 'client-1', role: 'observer' },
  ],
};

describe('organisation invitation', () => {
  it('signs a new user up on the page, then joins and goes to the app', async () => {
    stack.service.seed(invites);
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/invite/${encodeURIComponent('team/2026')}`);
    await page.getByText('Sign in or create an account to continue.').waitFor();
    await page.getByText('Acme', { exact: true }).waitFor();
    await page.getByText('as admin').waitFor();
    // The token goes back into the request path encoded, as it came in the address.
    expect(stack.requests({ method: 'GET', path: '/api/invites/*' }).map((e) => e.path)).toEqual(['/api/invites/team%2F2026']);

    await page.getByLabel('Username').fill('newcomer');
    await page.getByLabel('Password', { exact: true }).fill('newcomer-pass');
    await page.getByLabel('Confirm password').fill('newcomer-pass');
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: 'Create account' }).click();

    await page.getByRole('button', { name: 'Join Organization' }).click();
    await page.getByText('Welcome to Acme!').waitFor();
    await page.waitForURL(`${stack.webUrl}/app`);

    const [accept] = stack.requests({ method: 'POST', path: '/api/invites/team%2F2026/accept' });
    const { token } = (await stack.readStorage(page, 'auth')) as { token: string };
    expect(accept.headers.authorization).toBe(`Bearer ${token}`);
    const org = [...stack.service.model.orgs.values()][0];
    const newcomer = stack.service.model.findUserByName('newcomer')!;
    expect(org.members.get(newcomer.id)).toBe('admin');
  });

  it.each([
    ['old', 'This invite has expired.'],
    ['full', 'This invite has reached its usage limit.'],
  ])('shows invitation %s as unusable, with no join button', async (token, notice) => {
    const { auth } = await seedUser(stack, invites);
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/invite/${token}`);
    await page.getByText(notice).waitFor();
    await page.getByRole('button', { name: 'Go to homepage' }).waitFor();
    expect(await page.getByRole('button', { name: 'Join Organization' }).count()).toBe(0);
  });

  it.each([
    ['an unknown link', {}, 'Invalid or expired invite link.'],
    ['a service that does not answer', { drop: true }, 'Could not load invite. Check your connection.'],
  ])('reports %s', async (_name, fault, text) => {
    stack.service.seed(invites);
    if ('drop' in fault) stack.service.faults.add({ path: '/api/invites/:token', ...fault });
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/invite/${'drop' in fault ? 'old' : 'no-such-invite'}`);
    await page.getByText(text).waitFor();
    await page.getByText('❌').waitFor();
    await page.getByRole('button', { name: 'Go to homepage' }).waitFor();
  });

  it('keeps the card when joining is refused, and joins on the next try', async () => {
    const { auth } = await seedUser(stack, invites);
    stack.service.faults.add({ method: 'POST', path: '/api/invites/:token/accept', status: 403, message: 'Invites are paused.', times: 1 });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/invite/${encodeURIComponent('team/2026')}`);
    const join = page.getByRole('button', { name: 'Join Organization' });
    await join.click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('Invites are paused.');
    await join.click();
    await page.getByText('Welcome to Acme!').waitFor();
  });
});

describe('project invitation', () => {
  it('joins a project, which then shows in the app', async () => {
    const { auth } = await seedUser(stack, invites);
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/join/project/site-1`);
    await page.getByText('The public web site').waitFor();
    await page.getByText('💬').waitFor();
    await page.getByRole('button', { name: 'Join Project' }).click();
    await page.getByText('Welcome to Site!').waitFor();
    await page.waitForURL(`${stack.webUrl}/app`);
    await page.getByRole('button', { name: 'Site' }).waitFor();
  });

  it('sends an observer to the client portal without joining', async () => {
    const { auth } = await seedUser(stack, invites);
    const page = await stack.newPage();
    const urls = trackUrls(page);
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/join/project/client-1`);
    await expect.poll(() => urls).toContain('/portal/client-1');
    // The portal opens its own session once it is there; joining is never asked for.
    expect(stack.requests({ method: 'POST' }).filter((r) => r.path.startsWith('/api/invites/'))).toEqual([]);
  });

  it('sends a user who is already a member to the client portal', async () => {
    const { auth } = await seedUser(stack, invites);
    stack.service.faults.add({ method: 'POST', path: '/api/invites/project/:token/accept', status: 409 });
    const page = await stack.newPage();
    const urls = trackUrls(page);
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/join/project/site-1`);
    await page.getByRole('button', { name: 'Join Project' }).click();
    await expect.poll(() => urls).toContain('/portal/site-1');
  });
});

describe('password reset', () => {
  it('explains a link without a token', async () => {
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/reset-password`);
    await page.getByText('Invalid Reset Link').waitFor();
    await page.getByRole('link', { name: 'Back to login' }).click();
    await page.waitForURL(`${stack.webUrl}/login`);
  });

  it('resets from the mailed link, checking the fields first, and the new password signs in', async () => {
    await seedUser(stack);
    await stack.api.post('/api/auth/forgot-password', { email: 'alice@example.com' });
    const [mail] = stack.service.model.outbox;
    const page = await stack.newPage();
    await page.goto(mail.link);

    const fill = async (password: string, confirm: string) => {
      await page.getByLabel('New password', { exact: true }).fill(password);
      await page.getByLabel('Confirm new password').fill(confirm);
      await page.getByRole('button', { name: 'Reset Password' }).click();
    };
    for (const [password, confirm, problem] of [
      ['', '', 'Both fields are required.'],
      ['abcdefgh', 'abcdefgi', 'Passwords do not match.'],
      ['abcdefg', 'abcdefg', 'Password must be at least 8 characters.'],
    ]) {
      await fill(password, confirm);
      await expect.poll(() => page.getByRole('alert').textContent()).toBe(problem);
    }
    expect(stack.requests({ path: '/api/auth/reset-password' })).toEqual([]);

    await fill('abcdefgh', 'abcdefgh');
    await page.getByText('Password Reset').waitFor();
    expect(stack.requests({ path: '/api/auth/reset-password' }).map((e) => e.body)).toEqual([{ token: mail.token, newPassword: 'abcdefgh' }]);

    await page.getByRole('link', { name: 'Sign in' }).click();
    await page.waitForURL(`${stack.webUrl}/login`);
    await page.getByRole('tab', { name: 'Sign In' }).click();
    await page.getByLabel('Username').fill('alice');
    await page.getByLabel('Password', { exact: true }).fill('abcdefgh');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.waitForURL(`${stack.webUrl}/app`);
  });

  it.each([
    ['a used or expired token', {}, /^This reset link is invalid or has expired\.$/],
    ['no answer', { drop: true }, /^Network error: /],
  ])('reports %s', async (_name, fault, text) => {
    await seedUser(stack);
    if ('drop' in fault) stack.service.faults.add({ path: '/api/auth/reset-password', ...fault });
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/reset-password?token=stale`);
    await page.getByLabel('New password', { exact: true }).fill('abcdefgh');
    await page.getByLabel('Confirm new password').fill('abcdefgh');
    await page.getByLabel('Confirm new password').press('Enter');
    await expect.poll(() => page.getByRole('alert').textContent()).toMatch(text);
  });
});

describe('not-found page', () => {
  it.each(['/', '/no/such/page'])('shows the 404 page at %s to a visitor', async (path) => {
    const page = await stack.newPage();
    await page.goto(stack.webUrl + path);
    await page.getByRole('heading', { name: 'Page not found' }).waitFor();
    expect(await page.title()).toBe('Page not found · Vostrel');
    for (const [name, href] of [
      ['Browse agents', '/agents'],
      ['Sign in', '/login'],
      ['Home', '/'],
    ]) {
      expect(await page.getByRole('link', { name, exact: true }).getAttribute('href')).toBe(href);
    }
  });

  it('sends a signed-in user to the app', async () => {
    const { auth } = await seedUser(stack);
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/no/such/page`);
    await page.waitForURL(`${stack.webUrl}/app`);
  });
});
