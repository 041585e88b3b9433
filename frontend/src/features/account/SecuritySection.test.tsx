import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { json, startServer, type Handler, type TestServer } from '@/test/server';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { flushChatHistory, useMessagesStore } from '@/features/chat';
import { persistRegistrations } from '@/features/projects';
import { pageReload } from '@/app/session';
import { SecuritySection } from './SecuritySection';
import { ACCOUNT_STORAGE_KEYS } from './forgetAccount';

let server: TestServer;
const routes: Record<string, Handler> = {};
beforeAll(async () => {
  server = await startServer(routes);
});
afterAll(() => server.close());
beforeEach(() => {
  for (const k of Object.keys(routes)) delete routes[k];
  routes['GET /api/auth/me'] = (_q, res) => json(res, 200, { userId: 'u1', username: 'Ann', email: 'ann@example.com' });
  server.log.length = 0;
  useAuthStore.getState().setAuth('tok', 'u1', 'Ann');
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
});

const sent = (key: string) => server.log.filter((r) => `${r.method} ${r.url.split('?')[0]}` === key);

function fillPassword(current: string, next: string, confirm: string) {
  fireEvent.change(screen.getByLabelText('Current password'), { target: { value: current } });
  fireEvent.change(screen.getByLabelText('New password'), { target: { value: next } });
  fireEvent.change(screen.getByLabelText('Confirm new password'), { target: { value: confirm } });
  fireEvent.click(screen.getByRole('button', { name: 'Change Password' }));
}

describe('SecuritySection', () => {
  it('waits in "Loading..." without a session token, and fills the address once signed in', async () => {
    useAuthStore.getState().clearAuth();
    render(<SecuritySection />);
    const field = screen.getByLabelText('Email address');
    expect(field).toBeDisabled();
    expect(field).toHaveAttribute('placeholder', 'Loading...');
    useAuthStore.getState().setAuth('tok', 'u1', 'Ann');
    await waitFor(() => expect(field).toHaveValue('ann@example.com'));
    expect(field).toBeEnabled();
  });

  it('refuses a confirmation that differs by one character before any request', async () => {
    render(<SecuritySection />);
    fillPassword('old-pass', 'new-password', 'new-passwore');
    expect(await screen.findByText("New passwords don't match.")).toBeInTheDocument();
    expect(sent('POST /api/auth/change-password')).toEqual([]);
  });

  it('keeps the session token when the answer carries none', async () => {
    routes['POST /api/auth/change-password'] = (_q, res) => json(res, 200, { ok: true });
    render(<SecuritySection />);
    fillPassword('old-pass', 'new-password', 'new-password');
    await screen.findByRole('button', { name: 'Password Changed!' });
    expect(JSON.parse(sent('POST /api/auth/change-password')[0]!.body)).toEqual({ currentPassword: 'old-pass', newPassword: 'new-password' });
    expect(useAuthStore.getState().token).toBe('tok');
  });

  it('shows the daily export limit', async () => {
    routes['GET /api/me/export'] = (_q, res) => json(res, 429, { error: { code: 'RATE_LIMIT_EXCEEDED' } });
    render(<SecuritySection />);
    fireEvent.click(screen.getByRole('button', { name: 'Download my data' }));
    expect(await screen.findByText('You have exported your data several times today. Please try again tomorrow.')).toBeInTheDocument();
  });

  it('drops "Downloaded" when the next attempt fails', async () => {
    const statuses = [200, 429];
    routes['GET /api/me/export'] = (_q, res) => json(res, statuses.shift()!, { error: { code: 'RATE_LIMIT_EXCEEDED' } });
    URL.createObjectURL = () => 'blob:export';
    URL.revokeObjectURL = () => undefined;
    render(<SecuritySection />);
    fireEvent.click(screen.getByRole('button', { name: 'Download my data' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Downloaded' }));
    expect(await screen.findByText('You have exported your data several times today. Please try again tomorrow.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Download my data' })).toBeEnabled();
  });

  it('keeps the sign-out-everywhere confirmation after a failure', async () => {
    routes['DELETE /api/auth/sessions'] = (_q, res) => json(res, 500, {});
    render(<SecuritySection />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign out everywhere' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, sign out everywhere' }));
    expect(await screen.findByText('Could not sign out everywhere.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Yes, sign out everywhere' })).toBeEnabled();
  });

  describe('deleting the account', () => {
    const terms = (over: Record<string, unknown>) => (_q: unknown, res: Parameters<Handler>[1]) =>
      json(res, 200, { data: { confirmWith: 'username', username: 'Ann', blockers: [], orgsToDelete: [], orgsToTransfer: [], orgsToLeave: [], ...over } });

    it('offers only "Cancel" while a blocker stands', async () => {
      routes['GET /api/me/account-deletion'] = terms({ blockers: [{ orgId: 'o', message: 'Make someone else an owner of Acme.' }] });
      render(<SecuritySection />);
      fireEvent.click(screen.getByRole('button', { name: 'Delete my account…' }));
      expect(await screen.findByText('Make someone else an owner of Acme.')).toBeInTheDocument();
      expect(screen.queryByRole('button', { name: 'Permanently delete my account' })).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      expect(screen.getByRole('button', { name: 'Delete my account…' })).toBeInTheDocument();
    });

    it('takes the user name in another letter case, sends it trimmed, and leaves local data alone on a refusal', async () => {
      routes['GET /api/me/account-deletion'] = terms({});
      routes['GET /api/me/agents'] = (_q, res) => json(res, 200, { data: [] });
      routes['DELETE /api/me'] = (_q, res) => json(res, 409, { error: 'Transfer Acme first.' });
      localStorage.setItem('vostrel:local_projects', '[]');
      render(<SecuritySection />);
      fireEvent.click(screen.getByRole('button', { name: 'Delete my account…' }));
      const field = await screen.findByLabelText(/to confirm/);
      const button = screen.getByRole('button', { name: 'Permanently delete my account' });
      fireEvent.change(field, { target: { value: ' an' } });
      expect(button).toBeDisabled();
      fireEvent.change(field, { target: { value: '  aNN ' } });
      expect(button).toBeEnabled();
      fireEvent.click(button);
      expect(await screen.findByText('Transfer Acme first.')).toBeInTheDocument();
      expect(JSON.parse(sent('DELETE /api/me')[0]!.body)).toEqual({ confirm: 'aNN' });
      expect(localStorage.getItem('vostrel:local_projects')).toBe('[]');
      expect(button).toBeEnabled();
    });

    it('leaves nothing of the account behind, not even a message that arrived during the deletion', async () => {
      routes['GET /api/me/account-deletion'] = terms({});
      routes['GET /api/me/agents'] = (_q, res) => json(res, 200, { data: [] });
      routes['DELETE /api/me'] = (_q, res) => {
        // A realtime message lands while the service deletes: it schedules a history save.
        useMessagesStore.getState().addMessage({ id: 'm2', conversationId: 'p1', sender: 'them', text: 'late', timestamp: '2026-01-01T00:00:01Z', status: 'done' });
        json(res, 200, {});
      };
      useMessagesStore.getState().loadMessages({ p1: [{ id: 'm1', conversationId: 'p1', sender: 'me', text: 'hi', timestamp: '2026-01-01T00:00:00Z', status: 'done' }] });
      for (const k of ACCOUNT_STORAGE_KEYS) localStorage.setItem(`vostrel:${k}`, '{}');
      let reloaded!: () => void;
      const reload = new Promise<void>((resolve) => (reloaded = resolve));
      const realReload = pageReload.reload;
      pageReload.reload = reloaded;
      try {
        render(<SecuritySection />);
        fireEvent.click(screen.getByRole('button', { name: 'Delete my account…' }));
        fireEvent.change(await screen.findByLabelText(/to confirm/), { target: { value: 'ann' } });
        fireEvent.click(screen.getByRole('button', { name: 'Permanently delete my account' }));
        await reload;
        // What the page does as it goes away, and saves that were still under way.
        await flushChatHistory();
        await persistRegistrations([]);
        const left = ACCOUNT_STORAGE_KEYS.filter((k) => localStorage.getItem(`vostrel:${k}`) !== null);
        expect(left).toEqual([]);
        expect(useAuthStore.getState().token).toBeNull();
      } finally {
        pageReload.reload = realReload;
      }
    });
  });
});
