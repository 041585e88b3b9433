// The application page (/app) on the web host: the start sequence's session
// check, restoring a session after a reload, the stored-schema migration, the
// terms gate and signing out.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { TERMS_VERSION } from '../fake-service/model.ts';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

const project = { projects: [{ name: 'Launch Site', owner: 'alice' }] };
const projectButton = (page: Page) => page.getByRole('button', { name: 'Launch Site' });

describe('starting with a stored session', () => {
  it('restores the session after a reload', async () => {
    await seedUser(stack, project);
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/login?mode=signin`);
    await page.getByLabel('Username').fill('alice');
    await page.getByLabel('Password', { exact: true }).fill('password123');
    await page.getByLabel('Password', { exact: true }).press('Enter');
    await projectButton(page).waitFor();
    const { token } = (await stack.readStorage(page, 'auth')) as { token: string };

    stack.service.log.clear();
    await page.reload();
    await projectButton(page).waitFor();
    expect(page.url()).toBe(`${stack.webUrl}/app`);
    const checks = stack.requests({ method: 'GET', path: '/api/auth/me' });
    expect(checks.length).toBeGreaterThan(0);
    expect(checks[0].headers.authorization).toBe(`Bearer ${token}`);
    expect(stack.requests({ path: '/api/auth/token' })).toEqual([]);
  });

  it('sends a visitor without a session to /login', async () => {
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/app`);
    await page.waitForURL(`${stack.webUrl}/login`);
    await page.getByRole('button', { name: 'Sign in', exact: true }).or(page.getByRole('button', { name: 'Create account' })).waitFor();
  });

  it.each([
    ['a 401', 'login', { status: 401 }],
    ['a 403', 'login', { status: 403 }],
    ['a 500', 'app', { status: 500, body: 'html' as const }],
    ['no answer', 'app', { drop: true }],
  ])('after %s at the session check, lands on %s', async (_name, landing, fault) => {
    const { auth } = await seedUser(stack, project);
    stack.service.faults.add({ method: 'GET', path: '/api/auth/me', ...fault });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app`);
    if (landing === 'login') {
      await page.waitForURL(`${stack.webUrl}/login`);
      expect(await stack.readStorage(page, 'auth')).toBeUndefined();
    } else {
      // An unreachable service still opens the app with the stored session.
      await projectButton(page).waitFor();
      expect(await stack.readStorage(page, 'auth')).toEqual(auth);
    }
  });

  it('signs out a token the service no longer accepts', async () => {
    const { auth } = await seedUser(stack, project);
    stack.service.model.revokeSessions(auth.userId);
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app`);
    await page.waitForURL(`${stack.webUrl}/login`);
    expect(await stack.readStorage(page, 'auth')).toBeUndefined();
    expect(stack.requests({ path: '/api/projects' })).toEqual([]);
  });

  it('clears storage written by an older version, and keeps other sites\u2019 keys', async () => {
    const { auth } = await seedUser(stack, project);
    const page = await stack.newPage();
    await stack.storeSession(page, auth, { schema_version: 1, chat_messages: { old: [] } });
    await page.evaluate(() => localStorage.setItem('unrelated', 'kept'));
    await page.goto(`${stack.webUrl}/app`);
    await page.waitForURL(`${stack.webUrl}/login`);
    expect(await stack.readStorage(page, 'auth')).toBeUndefined();
    expect(await stack.readStorage(page, 'chat_messages')).toBeUndefined();
    expect(await stack.readStorage(page, 'schema_version')).toBe(2);
    expect(await page.evaluate(() => localStorage.getItem('unrelated'))).toBe('kept');
  });

  it('survives stored values that are not JSON', async () => {
    const { auth } = await seedUser(stack, project);
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.evaluate(() => {
      localStorage.setItem('vostrel:chat_messages', '{not json');
      localStorage.setItem('vostrel:app_settings', '[1,2');
    });
    await page.goto(`${stack.webUrl}/app`);
    await projectButton(page).waitFor();
  });

  it('shows a banner with Retry when the projects cannot be loaded', async () => {
    const { auth } = await seedUser(stack, project);
    stack.service.faults.add({ method: 'GET', path: '/api/projects', status: 503, times: 1 });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app`);
    await page.getByText('Could not load projects from server. Check your connection.').waitFor();
    await page.getByRole('button', { name: 'Retry' }).click();
    await projectButton(page).waitFor();
  });
});

describe('terms gate', () => {
  const gate = (page: Page) => page.getByRole('dialog').filter({ hasText: 'Before you continue' });

  it('covers the app until the current terms are accepted', async () => {
    const { auth } = await seedUser(stack, project, { termsAccepted: false });
    stack.service.faults.add({ method: 'POST', path: '/api/me/accept-terms', status: 500, body: 'error-text', message: 'Try again later.', times: 1 });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app`);
    await gate(page).waitFor();
    const agree = page.getByRole('button', { name: 'Agree and continue' });
    expect(await agree.isDisabled()).toBe(true);
    await gate(page).getByRole('checkbox').check();
    expect(await agree.isEnabled()).toBe(true);

    await agree.click();
    await expect.poll(() => gate(page).getByRole('alert').textContent()).toBe('Try again later.');
    await agree.click();
    await gate(page).waitFor({ state: 'detached' });
    expect(stack.requests({ path: '/api/me/accept-terms' }).map((e) => [e.status, e.body])).toEqual([
      [500, { acceptTerms: true, termsVersion: TERMS_VERSION }],
      [200, { acceptTerms: true, termsVersion: TERMS_VERSION }],
    ]);

    await page.reload();
    await projectButton(page).waitFor();
    expect(await gate(page).count()).toBe(0);
  });

  it('signs out from the gate: the session is cleared and the next visit asks to sign in', async () => {
    const { auth } = await seedUser(stack, project, { termsAccepted: false });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app`);
    await gate(page).getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL(`${stack.webUrl}/login`);
    expect(await stack.readStorage(page, 'auth')).toBeNull();
    await page.goto(`${stack.webUrl}/app`);
    await page.waitForURL(`${stack.webUrl}/login`);
  });

  it('shows no gate when the account cannot be loaded', async () => {
    const { auth } = await seedUser(stack, project, { termsAccepted: false });
    stack.service.faults.add({ method: 'GET', path: '/api/auth/me', status: 500 });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app`);
    await projectButton(page).waitFor();
    expect(await gate(page).count()).toBe(0);
  });
});
