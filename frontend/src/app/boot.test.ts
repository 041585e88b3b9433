import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterSignIn, migrateSchema, startApp } from './boot';
import { checkoutNavigation, fillRegistrationDefaults, pageReload, resumeCheckout, signOut } from './session';
import { bootHooks, registerBootHooks } from '@/seams/slots';
import { useStartState } from './startState';
// A start from a stored session loads every feature's registrations; here they are in from
// the beginning, and each test sets the boot hooks it watches.
import './features';
import { storage } from '@/platform/storage';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useOrgStore } from '@/features/orgs';
import { useMessagesStore } from '@/features/chat';
import { useContactsStore } from '@/features/projects';
import { useStaffStore } from '@/features/moderation';
import { defaultSettings } from '@/platform/settings';
import { json, raw, startServer, type Handler, type TestServer } from '@/test/server';
import { signInAt } from '@/test/session';

let server: TestServer;
const routes: Record<string, Handler> = {};

beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());

const put = (key: string, value: unknown) => localStorage.setItem(`vostrel:${key}`, JSON.stringify(value));
const read = (key: string) => JSON.parse(localStorage.getItem(`vostrel:${key}`) ?? 'null');

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  for (const k of Object.keys(routes)) delete routes[k];
  server.log.length = 0;
  useStartState.setState({ state: 'loading', loadError: null });
  useAuthStore.getState().clearAuth();
  useSettingsStore.getState().setSettings(defaultSettings());
  useOrgStore.setState({ orgs: [], activeOrgId: null });
  useContactsStore.setState({ contacts: {} });
  useMessagesStore.getState().loadMessages({});
  bootHooks.restoreRegistrations = undefined;
  bootHooks.restoreTrust = undefined;
  bootHooks.closeRealtime = undefined;
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  window.location.hash = '';
});

// The web host's loadSettings always answers the build's base URL; the start is pointed
// at this test's server instead.
async function startWith(auth: unknown) {
  put('schema_version', 2);
  if (auth !== undefined) put('auth', auth);
  const loadSettings = await import('@/platform/settings');
  vi.spyOn(loadSettings, 'loadSettings').mockResolvedValue({ ...defaultSettings(), apiBaseUrl: server.url });
  await startApp();
  return useStartState.getState();
}

const AUTH = { token: 'tok', userId: 'u1', username: 'ann' };

describe('schema migration', () => {
  it.each([
    ['absent: only writes 2', undefined, ['auth', 'schema_version']],
    ['1: clears everything, auth included', 1, ['schema_version']],
    ['not a number: cleared as older', '2', ['schema_version']],
    ['2: untouched', 2, ['auth', 'schema_version']],
  ])('%s', async (_name, version, keys) => {
    put('auth', AUTH);
    if (version !== undefined) put('schema_version', version);
    localStorage.setItem('unrelated', 'x');
    await migrateSchema();
    expect(read('schema_version')).toBe(2);
    expect(Object.keys(localStorage).filter((k) => k.startsWith('vostrel:')).map((k) => k.slice(8)).sort()).toEqual(keys);
    expect(localStorage.getItem('unrelated')).toBe('x');
  });
});

describe('start sequence', () => {
  it.each([
    ['no stored session', undefined],
    ['a session without a token', { userId: 'u1' }],
    ['a session that is not an object', 'garbage'],
  ])('%s ends on the sign-in screen', async (_n, auth) => {
    expect((await startWith(auth)).state).toBe('login');
    expect(server.log).toHaveLength(0);
  });

  it('loads the stored settings before the sign-in screen, so signing in saves them back', async () => {
    const stored = { ...defaultSettings(), anthropicApiKey: 'sk-kept', machineName: 'desk', apiBaseUrl: server.url };
    const settings = await import('@/platform/settings');
    vi.spyOn(settings, 'loadSettings').mockResolvedValue(stored);
    await startApp();
    expect(useStartState.getState().state).toBe('login');
    expect(useSettingsStore.getState().settings).toEqual(stored);
  });

  it.each([401, 403])('a %i at the session check deletes the session', async (status) => {
    routes['GET /api/auth/me'] = (_q, res) => json(res, status, { error: 'nope' });
    expect((await startWith(AUTH)).state).toBe('login');
    expect(localStorage.getItem('vostrel:auth')).toBeNull();
    expect(useAuthStore.getState().token).toBeNull();
  });

  it('restores the whole state in order and reaches the app', async () => {
    routes['GET /api/auth/me'] = (_q, res) => json(res, 200, { userId: 'u1', username: 'ann2', isStaff: true });
    routes['GET /api/projects'] = (_q, res) => json(res, 200, { projects: [{ id: 'p1', name: 'One' }] });
    routes['GET /api/orgs'] = (_q, res) => json(res, 200, { orgs: [{ id: 'o1' }] });
    put('local_projects', [{ projectId: 'p1', agentName: '', agentProvider: '' }]);
    put('project_trust', { p1: ['u2'] });
    put('chat_messages', { p1: [{ id: 'm', conversationId: 'p1', sender: 'me', text: 'hi', timestamp: 't', status: 'sent' }] });
    const restored: unknown[] = [];
    registerBootHooks({ restoreRegistrations: (l) => void restored.push(l), restoreTrust: (t) => void restored.push(t) });
    useSettingsStore.getState().setSettings({ ...defaultSettings(), machineName: '' });
    const state = await startWith(AUTH);
    expect(state).toEqual(expect.objectContaining({ state: 'app', loadError: null }));
    expect(useAuthStore.getState()).toMatchObject({ token: 'tok', userId: 'u1', username: 'ann2' });
    expect(useStaffStore.getState()).toMatchObject({ loadedFor: 'tok', isStaff: true });
    expect(server.log.map((r) => `${r.method} ${r.url}`)).toEqual(['GET /api/auth/me', 'GET /api/projects', 'GET /api/orgs']);
    expect(server.log.every((r) => r.headers.authorization === 'Bearer tok')).toBe(true);
    expect(Object.keys(useContactsStore.getState().contacts)).toEqual(['p1']);
    expect(useOrgStore.getState().activeOrgId).toBe('o1');
    expect(restored).toEqual([
      [{ projectId: 'p1', agentName: 'Agent', agentProvider: 'claude', agentInstructions: '', capability: 'standard' }],
      { p1: ['u2'] },
    ]);
    expect(useMessagesStore.getState().messages.p1).toHaveLength(1);
  });

  it('keeps the stored session when the service is down, with the banner', async () => {
    routes['GET /api/auth/me'] = (_q, res) => raw(res, 503, '<html>maintenance</html>');
    routes['GET /api/projects'] = (q, res) => {
      void q;
      res.socket?.destroy();
    };
    routes['GET /api/orgs'] = (_q, res) => raw(res, 500, '');
    const state = await startWith(AUTH);
    expect(state.state).toBe('app');
    expect(state.loadError).toBe('Could not load projects from server. Check your connection.');
    expect(useAuthStore.getState()).toMatchObject(AUTH);
  });

  it('a failure that escapes ends on the sign-in screen', async () => {
    put('schema_version', 2);
    put('auth', AUTH);
    vi.spyOn(storage, 'get').mockRejectedValueOnce(new Error('store gone'));
    await startApp();
    expect(useStartState.getState().state).toBe('login');
    expect(console.error).toHaveBeenCalledWith('Boot error:', expect.any(Error));
  });
});

describe('registration defaults', () => {
  it('fills the missing fields and drops entries that are not registrations', () => {
    expect(fillRegistrationDefaults([{ projectId: 'p', agentName: 'x', capability: 'full' }, 7, { agentName: 'no project' }], 'box')).toEqual([
      { projectId: 'p', agentName: 'x', agentInstructions: '', agentProvider: 'claude', capability: 'full' },
    ]);
    expect(fillRegistrationDefaults([{ projectId: 'p' }], 'box')[0]!.agentName).toBe('box');
    expect(fillRegistrationDefaults({ not: 'a list' }, '')).toEqual([]);
  });
});

describe('after sign-in and checkout', () => {
  beforeEach(() => {
    useSettingsStore.getState().setSettings({ ...defaultSettings(), apiBaseUrl: server.url });
    useAuthStore.getState().setAuth('tok', 'u1', 'ann');
    routes['GET /api/projects'] = (_q, res) => json(res, 200, { projects: [] });
  });

  it('stores the session and base URL, reads this machine\'s registrations and trust, and opens the app, with no update check', async () => {
    put('local_projects', [{ projectId: 'p1', agentName: 'coder' }]);
    put('project_trust', { p1: ['u2'] });
    const restored: unknown[] = [];
    registerBootHooks({ restoreRegistrations: (l) => void restored.push(l), restoreTrust: (t) => void restored.push(t) });
    await afterSignIn();
    expect(restored).toEqual([
      [{ projectId: 'p1', agentName: 'coder', agentProvider: 'claude', agentInstructions: '', capability: 'standard' }],
      { p1: ['u2'] },
    ]);
    expect(read('auth')).toEqual(AUTH);
    expect(read('api_base_url')).toBe(server.url);
    expect(read('schema_version')).toBe(2);
    expect(read('app_settings').apiBaseUrl).toBe(server.url);
    expect(useStartState.getState().state).toBe('app');
  });

  it('creates a workspace for a user without organisations and sends them to the payment page', async () => {
    let orgs: unknown[] = [];
    routes['GET /api/orgs'] = (_q, res) => json(res, 200, { orgs });
    routes['POST /api/orgs'] = (q, res) => {
      orgs = [{ id: 'o1', name: JSON.parse(q.body).name }];
      json(res, 201, { org: orgs[0] });
    };
    routes['POST /api/billing/checkout'] = (_q, res) => json(res, 200, { url: 'https://pay.example.test/s/1' });
    const assign = vi.spyOn(checkoutNavigation, 'assign').mockImplementation(async () => undefined);
    sessionStorage.setItem('pendingCheckoutPlan', 'pro');
    await afterSignIn();
    expect(JSON.parse(server.log.find((r) => r.url === '/api/orgs' && r.method === 'POST')!.body)).toEqual({ name: "ann's Workspace" });
    expect(JSON.parse(server.log.find((r) => r.url === '/api/billing/checkout')!.body)).toEqual({ orgId: 'o1', plan: 'pro', quantity: 1 });
    expect(assign).toHaveBeenCalledWith('https://pay.example.test/s/1');
    expect(useStartState.getState().state).toBe('checkout');
    expect(sessionStorage.getItem('pendingCheckoutPlan')).toBeNull();
  });

  it.each([
    ['already on the plan', 'team', 'team', { kind: 'already-on-plan', plan: 'team' }],
    ['on another paid plan', 'pro', 'team', { kind: 'switch-needed', currentPlan: 'pro', requestedPlan: 'team' }],
  ])('%s opens the billing section', async (_n, current, requested, banner) => {
    useOrgStore.setState({ orgs: [{ id: 'o1', plan: current }], activeOrgId: 'o1' });
    signInAt(server.url, 'tok');
    expect(await resumeCheckout(requested, 'ann')).toBe('in-app-nav');
    expect(JSON.parse(sessionStorage.getItem('billingBanner')!)).toEqual(banner);
    expect(window.location.hash).toBe('#settings/billing');
  });

  it('does not follow a checkout address that is not https on the web', async () => {
    useOrgStore.setState({ orgs: [{ id: 'o1', plan: 'free' }], activeOrgId: 'o1' });
    routes['POST /api/billing/checkout'] = (_q, res) => json(res, 200, { url: 'http://pay.example.test/s/1' });
    signInAt(server.url, 'tok');
    const before = window.location.href;
    await expect(resumeCheckout('pro', 'ann')).rejects.toThrow('not a secure (https) address');
    expect(window.location.href).toBe(before);
  });

  it.each([
    [{ error: 'Stripe is down' }, 'Stripe is down'],
    [{ ok: true }, 'Checkout creation failed (200)'],
  ])('a checkout without a URL fails %#', async (body, text) => {
    useOrgStore.setState({ orgs: [{ id: 'o1', plan: 'free' }], activeOrgId: 'o1' });
    routes['POST /api/billing/checkout'] = (_q, res) => json(res, 200, body);
    signInAt(server.url, 'tok');
    await expect(resumeCheckout('pro', 'ann')).rejects.toThrow(text);
  });
});

describe('sign-out', () => {
  it('closes realtime, clears the session, stores null and reloads', async () => {
    const closeRealtime = vi.fn();
    registerBootHooks({ closeRealtime });
    const reload = vi.spyOn(pageReload, 'reload').mockImplementation(() => undefined);
    useAuthStore.getState().setAuth('tok', 'u1', 'ann');
    put('auth', AUTH);
    await signOut();
    expect(closeRealtime).toHaveBeenCalled();
    expect(useAuthStore.getState().token).toBeNull();
    expect(localStorage.getItem('vostrel:auth')).toBe('null');
    expect(reload).toHaveBeenCalled();
    bootHooks.closeRealtime = undefined;
  });

  it('writes the pending chat history save before it reloads', async () => {
    vi.spyOn(pageReload, 'reload').mockImplementation(() => undefined);
    useAuthStore.getState().setAuth('tok', 'u1', 'ann');
    useMessagesStore.getState().addMessage({ id: 'last', conversationId: 'p1', sender: 'me', text: 'the last second', timestamp: '2026-01-01T10:00:00Z', status: 'done' });
    await signOut();
    expect(JSON.parse(localStorage.getItem('vostrel:chat_messages')!).p1.map((m: { id: string }) => m.id)).toEqual(['last']);
  });

  it('writes the pending chat history save when the page goes away', async () => {
    expect((await startWith(AUTH)).state).toBe('app');
    useMessagesStore.getState().addMessage({ id: 'closing', conversationId: 'p2', sender: 'me', text: 'just before closing', timestamp: '2026-01-01T10:00:00Z', status: 'done' });
    window.dispatchEvent(new Event('pagehide'));
    expect(JSON.parse(localStorage.getItem('vostrel:chat_messages')!).p2.map((m: { id: string }) => m.id)).toEqual(['closing']);
  });

  it('waits at most a second for a hung store', async () => {
    vi.useFakeTimers();
    try {
      vi.spyOn(storage, 'set').mockReturnValue(new Promise(() => undefined));
      const reload = vi.spyOn(pageReload, 'reload').mockImplementation(() => undefined);
      const done = signOut();
      await vi.advanceTimersByTimeAsync(1000);
      await done;
      expect(reload).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
