import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEventLib from '@testing-library/user-event';
import { asDesktop, fakeIpc, type FakeIpc } from '@/test/fakeIpc';
import { json, startServer, type Handler, type TestServer } from '@/test/server';

const userEvent = userEventLib.setup({ delay: null });
let server: TestServer;
const routes: Record<string, Handler> = {};
const ANN = { token: 'tok-ann', userId: 'u1', username: 'ann' };

beforeAll(async () => {
  server = await startServer(routes);
  routes['POST /api/auth/token'] = (_q, res) => json(res, 200, ANN);
  routes['GET /api/auth/me'] = (q, res) =>
    q.headers.authorization === 'Bearer tok-ann'
      ? json(res, 200, { userId: 'u1', username: 'ann', isStaff: false, terms: { accepted: true } })
      : json(res, 401, { error: { code: 'UNAUTHORIZED', message: 'no' } });
  routes['GET /api/projects'] = (_q, res) => json(res, 200, { projects: [{ id: 'p1', name: 'Launch Site', ablyChannelName: 'c' }] });
  routes['GET /api/orgs'] = (_q, res) => json(res, 200, { orgs: [{ id: 'o1', plan: 'free' }] });
});
afterAll(() => server.close());
// Transforming the root's module graph (sign-in, shell, every feature) takes seconds on a busy machine: once, up front.
beforeAll(() => Promise.all([import('./App'), import('@/features/auth/LoginScreen')]).then(() => undefined), 60_000);

function desktop(fake: FakeIpc) {
  fake.commands.get_settings = () => ({ anthropicApiKey: null, openaiApiKey: null, googleApiKey: null, machineName: 'box', apiBaseUrl: server.url });
  fake.commands.save_settings = ({ settings }) => {
    fake.file.set('app_settings', { ...(settings as object), anthropicApiKey: null, openaiApiKey: null, googleApiKey: null });
    return null;
  };
  fake.commands['plugin:updater|check'] = () => null;
  return asDesktop(fake, async () => {
    const app = await import('./App');
    const { ErrorBoundary } = await import('@/ui/ErrorBoundary');
    const settings = await import('@/features/settings/settingsStore');
    const nav = await import('@/lib/hashRoute');
    return { App: app.App, ErrorBoundary, settings: settings.useSettingsStore, nav };
  });
}

beforeEach(() => {
  localStorage.clear();
  window.location.hash = '';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

describe('the desktop application root', () => {
  it('signs in, lands in the shell, and starts signed in the next time', async () => {
    const fake = fakeIpc();
    const first = await desktop(fake);
    first.settings.getState().setSettings({ ...first.settings.getState().settings, apiBaseUrl: server.url });
    const { unmount } = render(<first.App />);
    await userEvent.click(await screen.findByRole('tab', { name: 'Sign In' }));
    await userEvent.type(screen.getByLabelText('Username'), 'ann');
    await userEvent.type(screen.getByLabelText('Password'), 'pw{Enter}');
    expect(await screen.findByRole('button', { name: /^Launch Site/ })).toBeInTheDocument();
    expect(document.body).toHaveClass('app-lock');
    expect(fake.file.get('auth')).toEqual(ANN);
    expect(fake.file.get('schema_version')).toBe(2);
    expect(fake.file.get('api_base_url')).toBe(server.url);
    expect(fake.file.get('app_settings')).toMatchObject({ apiBaseUrl: server.url, anthropicApiKey: null });
    // Signing in never asks about updates; only a start that reaches the app does.
    expect(fake.calls.some((c) => c.cmd === 'plugin:updater|check')).toBe(false);
    unmount();
    expect(document.body).not.toHaveClass('app-lock');

    fake.calls.length = 0;
    const second = await desktop(fake);
    render(<second.App />);
    expect(await screen.findByRole('button', { name: /^Launch Site/ })).toBeInTheDocument();
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === 'plugin:updater|check')).toBe(true));
    expect(fake.calls.filter((c) => c.cmd === 'get_settings')).toHaveLength(1);
  });

  it('opens the section named by the hash, and follows in-app navigation', async () => {
    const fake = fakeIpc();
    fake.file.set('schema_version', 2);
    fake.file.set('auth', ANN);
    window.location.hash = '#settings/agents';
    const { App, nav } = await desktop(fake);
    const orgLoads = () => server.log.filter((r) => r.url === '/api/orgs').length;
    const before = orgLoads();
    render(<App />);
    expect(await screen.findByRole('button', { name: 'My agents', current: 'page' })).toBeInTheDocument();
    // The start and the shell each load the organisations; let both finish.
    await waitFor(() => expect(orgLoads()).toBe(before + 2));
    act(() => nav.pushMain('p1'));
    expect(await screen.findByRole('heading', { name: 'Launch Site' })).toBeInTheDocument();
    expect(window.location.hash).toBe('#chat/p1');
    // The pane reads its section when it opens.
    act(() => nav.pushSettings('billing'));
    expect(await screen.findByRole('button', { name: 'Billing', current: 'page' })).toBeInTheDocument();
  });

  it('reports signed-in code that cannot be loaded, rather than a sign-in screen that leads nowhere', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.doMock('./signedIn', () => {
      throw new Error('the application chunk is gone');
    });
    try {
      const fake = fakeIpc();
      fake.file.set('schema_version', 2);
      fake.file.set('auth', ANN);
      const { App, ErrorBoundary } = await desktop(fake);
      render(
        <ErrorBoundary>
          <App />
        </ErrorBoundary>,
      );
      expect(await screen.findByText('Something went wrong')).toBeInTheDocument();
      expect(screen.queryByRole('tab', { name: 'Sign In' })).toBeNull();
    } finally {
      vi.doUnmock('./signedIn');
    }
  });
});
