import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import userEventLib from '@testing-library/user-event';

// No pause between keystrokes: the tests are about the screen, not typing speed.
const userEvent = userEventLib.setup({ delay: null });
import { LoginScreen } from './LoginScreen';
import { verifyPastedToken, PASTED_TOKEN_REFUSED } from './auth';
import { useAuthStore } from './authStore';
import { useSettingsStore } from '@/features/settings';
import { defaultSettings } from '@/platform/settings';
import { json, raw, startServer, type Handler, type TestServer } from '@/test/server';

let server: TestServer;
const routes: Record<string, Handler> = {};
beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

const ANN = { token: 'tok-ann', userId: 'u1', username: 'ann' };

beforeEach(() => {
  for (const k of Object.keys(routes)) delete routes[k];
  server.log.length = 0;
  localStorage.clear();
  sessionStorage.clear();
  useAuthStore.getState().clearAuth();
  useSettingsStore.getState().setSettings({ ...defaultSettings(), apiBaseUrl: server.url });
  window.history.replaceState(null, '', '/login');
});

const field = (name: string) => screen.getByLabelText(name, { exact: true });

async function fill(values: Record<string, string>) {
  for (const [label, value] of Object.entries(values)) await userEvent.type(field(label), value);
}

describe('LoginScreen', () => {
  it('signs in with the trimmed name and completes the session', async () => {
    routes['POST /api/auth/token'] = (_q, res) => json(res, 200, ANN);
    const onLogin = vi.fn();
    render(<LoginScreen onLogin={onLogin} initialMode="signin" pendingPlanId="team" />);
    await fill({ Username: '  ann ', Password: 'pw  1' });
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(onLogin).toHaveBeenCalled());
    expect(JSON.parse(server.log[0]!.body)).toEqual({ username: 'ann', password: 'pw  1' });
    expect(useAuthStore.getState()).toMatchObject(ANN);
    expect(JSON.parse(localStorage.getItem('vostrel:auth')!)).toEqual(ANN);
    expect(JSON.parse(localStorage.getItem('vostrel:app_settings')!).apiBaseUrl).toBe(server.url);
    expect(sessionStorage.getItem('pendingCheckoutPlan')).toBe('team');
  });

  it.each([
    ['error object', (res: Parameters<Handler>[1]) => json(res, 401, { error: { code: 'UNAUTHORIZED', message: 'Invalid credentials' } }), 'Invalid credentials'],
    ['error text', (res: Parameters<Handler>[1]) => json(res, 401, { error: 'Bad password' }), 'Bad password'],
    ['no JSON', (res: Parameters<Handler>[1]) => raw(res, 500, '<html>oops</html>'), 'Login failed.'],
    ['a success that is not JSON', (res: Parameters<Handler>[1]) => raw(res, 200, '<html>portal</html>'), /^Network error: /],
    ['a dropped connection', (res: Parameters<Handler>[1]) => res.socket?.destroy(), /^Network error: /],
  ])('shows a refused sign-in (%s) on its error line', async (_n, reply, text) => {
    routes['POST /api/auth/token'] = (_q, res) => reply(res);
    const onLogin = vi.fn();
    render(<LoginScreen onLogin={onLogin} initialMode="signin" />);
    await fill({ Username: 'ann', Password: 'x' });
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(onLogin).not.toHaveBeenCalled();
    expect(localStorage.getItem('vostrel:auth')).toBeNull();
    expect(field('Username')).toHaveValue('ann');
  });

  it('checks a registration in order: fields, matching passwords, then the terms box', async () => {
    render(<LoginScreen onLogin={() => undefined} />);
    const submit = screen.getByRole('button', { name: 'Create account' });
    await userEvent.click(submit);
    expect(screen.getByRole('alert')).toHaveTextContent('Username and password are required.');
    await fill({ Username: 'bob', Password: 'one', 'Confirm password': 'two' });
    await userEvent.click(submit);
    expect(screen.getByRole('alert')).toHaveTextContent('Passwords do not match.');
    await userEvent.clear(field('Confirm password'));
    await userEvent.type(field('Confirm password'), 'one');
    await userEvent.click(submit);
    expect(screen.getByRole('alert')).toHaveTextContent('Please confirm you are 16 or older and agree to the Terms and Privacy Policy.');
    expect(server.log).toHaveLength(0);
  });

  it('registers, then signs in; a refused sign-in leaves nobody signed in', async () => {
    routes['POST /api/auth/register'] = (_q, res) => json(res, 201, { data: { userId: 'u2' } });
    routes['POST /api/auth/token'] = (_q, res) => json(res, 429, { error: { code: 'RATE_LIMIT_EXCEEDED', message: 'Too many attempts' } });
    const onLogin = vi.fn();
    render(<LoginScreen onLogin={onLogin} />);
    await fill({ Username: ' bob ', 'Email (for password recovery)': ' bob@example.test ', Password: 'secret', 'Confirm password': 'secret' });
    await userEvent.click(screen.getByRole('checkbox'));
    await userEvent.click(screen.getByRole('button', { name: 'Create account' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Too many attempts');
    expect(JSON.parse(server.log[0]!.body)).toEqual({
      username: 'bob',
      password: 'secret',
      email: 'bob@example.test',
      acceptTerms: true,
      termsVersion: '2026-10-29',
    });
    expect(server.log.map((r) => r.url)).toEqual(['/api/auth/register', '/api/auth/token']);
    expect(onLogin).not.toHaveBeenCalled();
    expect(useAuthStore.getState().token).toBeNull();
  });

  it('sends a reset link and comes back to sign in', async () => {
    routes['POST /api/auth/forgot-password'] = (_q, res) => json(res, 200, { ok: true });
    render(<LoginScreen onLogin={() => undefined} initialMode="signin" />);
    await userEvent.click(screen.getByRole('button', { name: 'Forgot your password?' }));
    await userEvent.click(screen.getByRole('button', { name: 'Send Reset Link' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Email address is required.');
    await userEvent.type(field('Email'), ' ann@example.test{Enter}');
    expect(await screen.findByText('Check your email')).toBeInTheDocument();
    expect(JSON.parse(server.log[0]!.body)).toEqual({ email: 'ann@example.test' });
    await userEvent.click(screen.getByRole('button', { name: 'Back to sign in' }));
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeInTheDocument();
  });

  it('shows a GitHub error from the address fragment and removes the fragment', () => {
    window.history.replaceState(null, '', '/login?redirect=%2Fclaim%2Fx#gh_error=Access%20denied');
    render(<LoginScreen onLogin={() => undefined} />);
    expect(screen.getByRole('alert')).toHaveTextContent('Access denied');
    expect(screen.getByRole('tab', { name: 'GitHub' })).toHaveAttribute('aria-selected', 'true');
    expect(window.location.hash).toBe('');
    expect(window.location.search).toBe('?redirect=%2Fclaim%2Fx');
  });

  it('exchanges a GitHub code from the address fragment', async () => {
    routes['POST /api/auth/github/exchange'] = (_q, res) => json(res, 200, ANN);
    window.history.replaceState(null, '', '/login#gh_code=abc');
    const onLogin = vi.fn();
    render(<LoginScreen onLogin={onLogin} />);
    await waitFor(() => expect(onLogin).toHaveBeenCalledTimes(1));
    expect(JSON.parse(server.log[0]!.body)).toEqual({ code: 'abc' });
  });

  it('keeps what was typed across the tabs, but not the confirmation or the email when switching to sign in', async () => {
    render(<LoginScreen onLogin={() => undefined} />);
    await fill({ Username: 'ann', 'Email (for password recovery)': 'a@b.test', Password: 'pw', 'Confirm password': 'pw' });
    await userEvent.click(screen.getByRole('tab', { name: 'GitHub' }));
    await userEvent.click(screen.getByRole('tab', { name: 'Username & Password' }));
    expect(field('Username')).toHaveValue('ann');
    expect(field('Confirm password')).toHaveValue('pw');
    await userEvent.click(screen.getByRole('tab', { name: 'Sign In' }));
    await userEvent.click(screen.getByRole('tab', { name: 'Register' }));
    expect(field('Username')).toHaveValue('ann');
    expect(field('Password')).toHaveValue('pw');
    expect(field('Confirm password')).toHaveValue('');
    expect(field('Email (for password recovery)')).toHaveValue('');
  });

  it('shows the plan banner only for a catalogue plan', () => {
    const { unmount } = render(<LoginScreen onLogin={() => undefined} pendingPlanId="pro" />);
    expect(screen.getByText('You’re signing up for Pro')).toBeInTheDocument();
    expect(screen.getByText('$10/month · payment after you create your account')).toBeInTheDocument();
    unmount();
    render(<LoginScreen onLogin={() => undefined} pendingPlanId="enterprise" />);
    expect(screen.queryByText(/signing up for/)).toBeNull();
  });
});

describe('signing in only once every step succeeded', () => {
  it('does not send a password of spaces only', async () => {
    render(<LoginScreen onLogin={() => undefined} initialMode="signin" />);
    await fill({ Username: 'ann', Password: '   ' });
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText('Username and password are required.');
    expect(server.log).toEqual([]);
  });

  it('stores no session when saving the settings fails, and shows why', async () => {
    routes['POST /api/auth/token'] = (_q, res) => json(res, 200, ANN);
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === 'vostrel:app_settings') throw new Error('disk full');
      setItem.call(this, key, value);
    });
    const onLogin = vi.fn();
    render(<LoginScreen onLogin={onLogin} initialMode="signin" />);
    await fill({ Username: 'ann', Password: 'pw' });
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText(/disk full/);
    expect(onLogin).not.toHaveBeenCalled();
    expect(useAuthStore.getState().token).toBeNull();
    expect(localStorage.getItem('vostrel:auth')).toBeNull();
    expect(useSettingsStore.getState().settings.apiBaseUrl).toBe(server.url);
  });

  it.each([
    ['a refusal with its own text', (res: Parameters<Handler>[1]) => json(res, 401, { error: { code: 'UNAUTHORIZED', message: 'jwt malformed' } }), PASTED_TOKEN_REFUSED],
    ['a refusal without text', (res: Parameters<Handler>[1]) => raw(res, 403, ''), PASTED_TOKEN_REFUSED],
    ['an answer without the user', (res: Parameters<Handler>[1]) => json(res, 200, { ok: true }), PASTED_TOKEN_REFUSED],
    ['a dropped connection', (res: Parameters<Handler>[1]) => res.socket?.destroy(), /^Network error: /],
  ])('answers a pasted token check with %s', async (_name, reply, text) => {
    routes['GET /api/auth/me'] = (_q, res) => reply(res);
    const r = await verifyPastedToken(server.url, 'pasted');
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(text);
    expect(server.log[0]!.headers.authorization).toBe('Bearer pasted');
  });

  it('takes a pasted token the service knows as the session token', async () => {
    routes['GET /api/auth/me'] = (_q, res) => json(res, 200, { userId: 'u1', username: 'ann', isStaff: false });
    expect(await verifyPastedToken(server.url, 'pasted')).toEqual({ ok: true, value: { token: 'pasted', userId: 'u1', username: 'ann' } });
  });
});
