import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { acceptTerms, deleteAccount, exportData, exportFileName, loadAccount, loadAccountDeletionTerms, revokeAllSessions } from './account';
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
beforeEach(() => {
  for (const k of Object.keys(routes)) delete routes[k];
  server.log.length = 0;
  useAuthStore.getState().setAuth('tok', 'u1', 'ann');
  useSettingsStore.getState().setSettings({ ...defaultSettings(), apiBaseUrl: server.url });
});

describe('account operations', () => {
  it('refuse to send without a session', async () => {
    useAuthStore.getState().clearAuth();
    await expect(loadAccount()).rejects.toThrow('Not signed in.');
    expect(server.log).toHaveLength(0);
  });

  it('record the terms acceptance with the current version', async () => {
    routes['POST /api/me/accept-terms'] = (_q, res) => json(res, 200, { ok: true });
    await acceptTerms();
    expect(JSON.parse(server.log[0]!.body)).toEqual({ acceptTerms: true, termsVersion: '2026-10-29' });
    expect(server.log[0]!.headers.authorization).toBe('Bearer tok');
  });

  it.each([
    ['GET /api/auth/me', loadAccount, 'Could not load your account.'],
    ['POST /api/me/accept-terms', acceptTerms, 'Could not record your acceptance.'],
    ['GET /api/me/account-deletion', loadAccountDeletionTerms, 'Could not check what deleting your account involves.'],
    ['DELETE /api/me', () => deleteAccount({ password: 'pw' }), 'Could not delete your account.'],
    ['DELETE /api/auth/sessions', revokeAllSessions, 'Could not sign out everywhere.'],
    ['GET /api/me/export', () => exportData('ann'), 'Could not export your data.'],
  ])('%s: the service text, else its own fallback', async (route, op, fallback) => {
    routes[route] = (_q, res) => json(res, 500, { error: { code: 'X', message: 'Service says no' } });
    await expect(op()).rejects.toThrow('Service says no');
    routes[route] = (_q, res) => raw(res, 500, '<html>oops</html>');
    await expect(op()).rejects.toThrow(fallback);
  });

  it('counts a 401 as success when signing out everywhere', async () => {
    routes['DELETE /api/auth/sessions'] = (_q, res) => json(res, 401, { error: 'gone' });
    await expect(revokeAllSessions()).resolves.toBeUndefined();
  });

  it('explains the daily export limit', async () => {
    routes['GET /api/me/export'] = (_q, res) => raw(res, 429, '');
    await expect(exportData('ann')).rejects.toThrow('You have exported your data several times today. Please try again tomorrow.');
  });

  it('saves the export as a download and releases it later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      routes['GET /api/me/export'] = (_q, res) => json(res, 200, { user: 'ann' });
      const create = vi.fn(() => 'blob:export');
      const revoke = vi.fn();
      Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
      const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
      await exportData('ann');
      expect(click).toHaveBeenCalled();
      expect(revoke).not.toHaveBeenCalled();
      vi.advanceTimersByTime(10_000);
      expect(revoke).toHaveBeenCalledWith('blob:export');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['ann', 'vostrel-export-ann-2026-03-04.json'],
    ['a.b c/ü', 'vostrel-export-a_b_c__-2026-03-04.json'],
    [null, 'vostrel-export-account-2026-03-04.json'],
  ])('names the export of %j', (name, file) => {
    expect(exportFileName(name, new Date('2026-03-04T23:30:00Z'))).toBe(file);
  });

  it('reads the deletion terms from the envelope', async () => {
    routes['GET /api/me/account-deletion'] = (_q, res) => json(res, 200, { data: { confirmWith: 'username' } });
    expect(await loadAccountDeletionTerms()).toEqual({ confirmWith: 'username' });
    routes['DELETE /api/me'] = (_q, res) => json(res, 200, { ok: true });
    await deleteAccount({ confirm: 'ann' });
    expect(JSON.parse(server.log.at(-1)!.body)).toEqual({ confirm: 'ann' });
  });
});
