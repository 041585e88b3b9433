// The moderation and trust-and-safety clients against a loopback server.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { json, raw, startServer, type TestServer } from '@/test/server';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { errorText } from '@/lib/errorText';
import { listBans, ModerationApiError, setMessageStatus } from './moderationApi';
import { reportBody } from './rules';
import { loadStaffFlag, useStaffStore } from './staffStore';
import { reportContent, TrustSafetyApiError } from './trustSafety';

describe('clients against a loopback server', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startServer();
  });
  afterAll(() => server.close());
  beforeEach(() => {
    server.log.length = 0;
    useAuthStore.getState().setAuth('tok', 'u1', 'ann');
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: server.url } }));
  });

  const detailOf = async (p: Promise<unknown>) => p.then(() => 'resolved', (e: unknown) => e);

  it.each([
    [400, JSON.stringify({ error: 'plain text' }), 'plain text', 'plain text'],
    [400, JSON.stringify({ error: { code: 'X', message: 'from message' } }), 'from message', 'from message'],
    [500, '', 'HTTP 500', 'HTTP 500'],
    [502, '<html>bad gateway</html>', 'HTTP 502', 'HTTP 502'],
    [429, JSON.stringify({ error: { message: 'Slow down' } }), 'Too many requests. Please try again later.', 'Slow down'],
  ])('status %i body %j → report %j, moderation %j', async (status, body, reportDetail, modDetail) => {
    server.routes['POST /api/reports'] = (_q, res) => raw(res, status, body, 'application/json');
    server.routes['PATCH /api/projects/p1/messages/m%2F1'] = (_q, res) => raw(res, status, body, 'application/json');
    const r = await detailOf(reportContent(reportBody('m', 'spam', '')));
    expect(r).toBeInstanceOf(TrustSafetyApiError);
    expect((r as TrustSafetyApiError).detail).toBe(reportDetail);
    expect(errorText(r)).toBe(reportDetail);
    expect((r as Error).message).toBe(`trust-safety ${status}: ${reportDetail}`);
    const m = await detailOf(setMessageStatus('p1', 'm/1', 'hidden'));
    expect(m).toBeInstanceOf(ModerationApiError);
    expect((m as ModerationApiError).detail).toBe(modDetail);
  });

  it('reads data or the whole body, and reports duplicates', async () => {
    server.routes['POST /api/reports'] = (_q, res) => json(res, 200, { data: { duplicate: true } });
    server.routes['GET /api/projects/p1/bans'] = (_q, res) => json(res, 200, [{ id: 'b1' }]);
    expect(await reportContent(reportBody('m', 'spam', ''))).toEqual({ duplicate: true });
    expect(await listBans('p1')).toEqual([{ id: 'b1' }]);
    expect(server.log[0]!.headers.authorization).toBe('Bearer tok');
  });

  it('loads the staff flag once per token, and true only for exactly true', async () => {
    server.routes['GET /api/auth/me'] = (_q, res) => json(res, 200, { isStaff: 'yes' });
    await Promise.all([loadStaffFlag(server.url, 't1'), loadStaffFlag(server.url, 't1')]);
    expect(server.log.filter((r) => r.url === '/api/auth/me')).toHaveLength(1);
    expect(useStaffStore.getState()).toMatchObject({ loadedFor: 't1', isStaff: false });
    server.routes['GET /api/auth/me'] = (_q, res) => json(res, 200, { isStaff: true });
    await loadStaffFlag(server.url, 't2');
    expect(useStaffStore.getState()).toMatchObject({ loadedFor: 't2', isStaff: true });
  });
});
