// The /login page of the web host: signing in and registering against the fake
// service, refused and failed requests, the forgotten-password mail, the
// `redirect` query and a plan chosen before signing in.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { TERMS_VERSION } from '../fake-service/model.ts';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

const CONSENT = 'Please confirm you are 16 or older and agree to the Terms and Privacy Policy.';

async function openSignIn(page: Page, query = '') {
  await page.goto(`${stack.webUrl}/login${query}`);
  await page.getByRole('tab', { name: 'Sign In' }).click();
}

async function signIn(page: Page, username: string, password: string) {
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

const errorLine = (page: Page) => page.getByRole('alert');

describe('signing in', () => {
  it('signs in, stores the session and opens the app with projects and organisations loaded', async () => {
    const { auth } = await seedUser(stack, {
      orgs: [{ name: 'Acme', members: [{ user: 'alice' }] }],
      projects: [{ name: 'Launch Site', owner: 'alice', org: 'Acme' }],
    });
    const page = await stack.newPage();
    await openSignIn(page);
    await signIn(page, '  alice  ', 'password123');

    await page.waitForURL(`${stack.webUrl}/app`);
    await page.getByRole('button', { name: 'Launch Site' }).waitFor();

    const [token] = stack.requests({ path: '/api/auth/token' });
    expect(token.body).toEqual({ username: 'alice', password: 'password123' });
    const stored = (await stack.readStorage(page, 'auth')) as typeof auth;
    expect(stored).toEqual({ token: expect.any(String), userId: auth.userId, username: 'alice' });
    expect(stored.token).not.toBe(auth.token);
    await expect.poll(() => stack.requests({ method: 'GET', path: '/api/orgs' }).length).toBeGreaterThan(0);
    for (const entry of stack.requests({ path: '/api/projects' })) {
      expect(entry.headers.authorization).toBe(`Bearer ${stored.token}`);
    }
  });

  it('shows the service text of a refused sign-in and stores nothing', async () => {
    await seedUser(stack);
    const page = await stack.newPage();
    await openSignIn(page);
    await signIn(page, 'alice', 'not-my-password');
    await expect.poll(() => errorLine(page).textContent()).toBe('Invalid username or password.');
    expect(page.url()).toBe(`${stack.webUrl}/login`);
    expect(await stack.readStorage(page, 'auth')).toBeUndefined();
  });

  it('asks for both fields before sending anything', async () => {
    const page = await stack.newPage();
    await openSignIn(page);
    await page.getByLabel('Username').fill('alice');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect.poll(() => errorLine(page).textContent()).toBe('Username and password are required.');
    expect(stack.requests({ path: '/api/auth/*' })).toEqual([]);
  });

  it('reads every error form of the service, and reports a missing answer as a network error', async () => {
    await seedUser(stack);
    const page = await stack.newPage();
    await openSignIn(page);
    const cases: [Record<string, unknown>, RegExp][] = [
      [{ status: 401, body: 'error-object', message: 'Account locked.' }, /^Account locked\.$/],
      [{ status: 429, body: 'error-text', message: 'Slow down.' }, /^Slow down\.$/],
      [{ status: 500, body: 'json', json: {} }, /^Login failed\.$/],
      // An HTML page is an answer but not the service's: either reading is fine, the page itself never is.
      [{ status: 502, body: 'html', message: 'Bad gateway' }, /^(Login failed\.|Network error: [^<]*)$/],
      [{ drop: true }, /^Network error: /],
    ];
    for (const [fault, expected] of cases) {
      stack.service.faults.clear();
      stack.service.faults.add({ path: '/api/auth/token', ...fault });
      await signIn(page, 'alice', 'password123');
      await expect.poll(() => errorLine(page).textContent(), { message: JSON.stringify(fault) }).toMatch(expected);
      // The button is usable again and the form kept what was typed.
      await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
      expect(await page.getByLabel('Username').inputValue()).toBe('alice');
    }
    expect(await stack.readStorage(page, 'auth')).toBeUndefined();
  });
});

describe('registering', () => {
  async function fillRegistration(page: Page, fields: { username: string; email?: string; password: string; confirm: string }) {
    await page.getByLabel('Username').fill(fields.username);
    if (fields.email !== undefined) await page.getByLabel('Email').fill(fields.email);
    await page.getByLabel('Password', { exact: true }).fill(fields.password);
    await page.getByLabel('Confirm password').fill(fields.confirm);
  }

  it('checks the passwords before the terms box, then registers and signs in', async () => {
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/login?mode=register`);
    await fillRegistration(page, { username: ' newbie ', email: ' new@example.com ', password: 'long-password', confirm: 'long-passwort' });
    const create = page.getByRole('button', { name: 'Create account' });
    await create.click();
    await expect.poll(() => errorLine(page).textContent()).toBe('Passwords do not match.');
    await page.getByLabel('Confirm password').fill('long-password');
    await create.click();
    await expect.poll(() => errorLine(page).textContent()).toBe(CONSENT);
    expect(stack.requests({ path: '/api/auth/*' })).toEqual([]);

    await page.getByRole('checkbox').check();
    await create.click();
    await page.waitForURL(`${stack.webUrl}/app`);

    const [registered] = stack.requests({ path: '/api/auth/register' });
    expect(registered.body).toEqual({
      username: 'newbie',
      password: 'long-password',
      email: 'new@example.com',
      acceptTerms: true,
      termsVersion: TERMS_VERSION,
    });
    expect(stack.requests({ path: '/api/auth/token' }).map((e) => e.body)).toEqual([{ username: 'newbie', password: 'long-password' }]);
    expect(await stack.readStorage(page, 'auth')).toMatchObject({ username: 'newbie' });
  });

  it('shows why the service refused a registration, and omits an empty e-mail', async () => {
    await seedUser(stack);
    const page = await stack.newPage();
    await page.goto(`${stack.webUrl}/login?mode=register`);
    await fillRegistration(page, { username: 'alice', password: 'long-password', confirm: 'long-password' });
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: 'Create account' }).click();
    await expect.poll(() => errorLine(page).textContent()).toBe('That username is already taken.');
    const [registered] = stack.requests({ path: '/api/auth/register' });
    expect(registered.body).not.toHaveProperty('email');
    expect(stack.requests({ path: '/api/auth/token' })).toEqual([]);
  });
});

describe('forgotten password', () => {
  it('sends the reset mail and goes back to sign in', async () => {
    await seedUser(stack);
    const page = await stack.newPage();
    await openSignIn(page);
    await page.getByRole('button', { name: 'Forgot your password?' }).click();
    const send = page.getByRole('button', { name: 'Send Reset Link' });
    await send.click();
    await expect.poll(() => errorLine(page).textContent()).toBe('Email address is required.');

    await page.getByLabel('Email').fill(' alice@example.com ');
    await send.click();
    await page.getByText('Check your email').waitFor();
    expect(stack.requests({ path: '/api/auth/forgot-password' }).map((e) => e.body)).toEqual([{ email: 'alice@example.com' }]);
    expect(stack.service.model.outbox.map((m) => m.to)).toEqual(['alice@example.com']);

    await page.getByRole('button', { name: 'Back to sign in' }).click();
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
  });

  it('reports a service that does not answer', async () => {
    stack.service.faults.add({ path: '/api/auth/forgot-password', drop: true });
    const page = await stack.newPage();
    await openSignIn(page);
    await page.getByRole('button', { name: 'Forgot your password?' }).click();
    await page.getByLabel('Email').fill('alice@example.com');
    await page.getByLabel('Email').press('Enter');
    await expect.poll(() => errorLine(page).textContent()).toMatch(/^Network error: /);
  });
});

describe('the redirect query', () => {
  it.each([
    ['a path of this site', '/invite/abc', '/invite/abc'],
    ['another site', 'https://example.com/steal', '/app'],
    ['a protocol-relative address', '//example.com/steal', '/app'],
  ])('after signing in, follows %s only when it is same-origin', async (_name, redirect, landing) => {
    await seedUser(stack);
    const page = await stack.newPage();
    await openSignIn(page, `?redirect=${encodeURIComponent(redirect)}`);
    await signIn(page, 'alice', 'password123');
    await page.waitForURL((url) => url.origin === stack.webUrl && url.pathname === landing);
  });

  it('sends a signed-in visitor straight on, and resumes the plan checkout chosen before', async () => {
    const { auth } = await seedUser(stack, { orgs: [{ name: 'Acme', plan: 'free', members: [{ user: 'alice' }] }] });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/login?plan=team`);
    // /app starts, finds the pending plan and hands the browser to the payment page.
    await page.waitForURL(`${stack.service.url}/checkout/**`);
    await page.getByText('Checkout: team').waitFor();
    const [checkout] = stack.requests({ path: '/api/billing/checkout' });
    expect(checkout.body).toEqual({ orgId: stack.service.model.checkouts[0].orgId, plan: 'team', quantity: 1 });
  });
});

describe('GitHub on the web host', () => {
  async function continueWithGithub(page: Page, query: string) {
    await page.goto(`${stack.webUrl}/login${query}`);
    await page.getByRole('tab', { name: 'GitHub' }).click();
    const button = page.getByRole('button', { name: 'Continue with GitHub' });
    await button.click();
    await expect.poll(() => errorLine(page).textContent()).toBe(CONSENT);
    await page.getByRole('checkbox').check();
    await button.click();
  }

  it('goes through the service and back, exchanges the code and follows the redirect', async () => {
    const page = await stack.newPage();
    await continueWithGithub(page, `?redirect=${encodeURIComponent('/reset-password?token=x')}`);
    await page.waitForURL(`${stack.webUrl}/reset-password?token=x`);

    const [start] = stack.requests({ path: '/api/auth/github/start' });
    expect(start.query).toEqual({ client: 'web', terms: TERMS_VERSION, redirect: '/reset-password?token=x' });
    const [exchange] = stack.requests({ path: '/api/auth/github/exchange' });
    expect(exchange.body).toEqual({ code: expect.any(String) });
    expect(await stack.readStorage(page, 'auth')).toMatchObject({ username: 'octocat' });
  });

  it('shows the error the service came back with, and drops it from the address', async () => {
    stack.service.seed({ github: { error: 'GitHub access was denied.' } });
    const page = await stack.newPage();
    await continueWithGithub(page, '');
    await expect.poll(() => errorLine(page).textContent()).toBe('GitHub access was denied.');
    expect(page.url()).toBe(`${stack.webUrl}/login`);
    expect(await page.getByRole('tab', { name: 'GitHub' }).getAttribute('aria-selected')).toBe('true');
  });
});
