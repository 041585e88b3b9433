// The staff's moderation queue: staff only, paging that neither repeats nor skips when
// reports close between pages, the actions' reasons, and a takedown closing every open
// report on its target.
import { describe, expect, it } from 'vitest';
import type { ServiceClient } from './client.ts';
import { moderationOf } from './routes/moderation-queue.ts';
import type { FakeService } from './server.ts';
import { useFakeService } from './testing.ts';

let service: FakeService;
let api: ServiceClient;

useFakeService((started) => ({ service, api } = started));

const ago = (n: number) => new Date(Date.now() - n * 60_000).toISOString();

async function queue(reports: unknown[] = []) {
  const s = await api.seed({
    users: [{ username: 'rita', isStaff: true }, { username: 'eve' }],
    projects: [{ name: 'News', owner: 'eve' }],
    messages: [{ project: 'News', from: 'eve', text: 'spam', id: 'post-1' }],
    agents: [
      { owner: 'eve', name: 'bot' },
      { owner: 'eve', name: 'old', status: 'revoked' },
    ],
    ratings: [{ id: 'rating-1', subject: 'bot', score: 1, text: 'awful' }],
    reports,
  });
  return { staff: s.users[0].token as string, eve: s.users[1].token as string, reports: s.reports as { id: string; targetId: string }[] };
}

describe('the moderation queue', () => {
  it.each([
    ['GET', '/api/admin/reports'],
    ['PATCH', '/api/admin/reports/x'],
    ['PATCH', '/api/admin/messages/post-1'],
    ['PATCH', '/api/admin/ratings/rating-1'],
    ['PATCH', '/api/admin/agents/x'],
    ['PATCH', '/api/admin/users/x'],
  ])('%s %s is refused to a caller who is not staff', async (method, path) => {
    const { eve } = await queue();
    const res = await api.request(method, path, { token: eve, body: method === 'PATCH' ? { reason: 'because' } : undefined });
    expect(res.status).toBe(403);
    expect(res.json.error.message).toBe('Moderation is for Vostrel staff only.');
  });

  it('pages newest first with a cursor that survives reports closing in between', async () => {
    const { staff, reports } = await queue(Array.from({ length: 5 }, (_, i) => ({ targetType: 'user', target: 'eve', details: `r${i}`, createdAt: ago(i) })));
    const first = await api.get('/api/admin/reports?status=open&limit=2', { token: staff });
    expect(first.json.data.map((r: { details: string }) => r.details)).toEqual(['r0', 'r1']);
    expect(first.json.meta.hasMore).toBe(true);
    // Closing a report already shown must not shift the next page.
    await api.patch(`/api/admin/reports/${reports[0].id}`, { status: 'dismissed', resolutionNote: null }, { token: staff });
    const second = await api.get(`/api/admin/reports?status=open&limit=2&cursor=${first.json.meta.cursor}`, { token: staff });
    expect(second.json.data.map((r: { details: string }) => r.details)).toEqual(['r2', 'r3']);
    const last = await api.get(`/api/admin/reports?status=open&limit=2&cursor=${second.json.meta.cursor}`, { token: staff });
    expect(last.json.data.map((r: { details: string }) => r.details)).toEqual(['r4']);
    expect(last.json.meta).toEqual({ cursor: null, hasMore: false });
    for (const q of ['status=closed', 'kind=other', 'cursor=garbage']) expect((await api.get(`/api/admin/reports?${q}`, { token: staff })).status).toBe(400);
  });

  it.each([
    { path: '/api/admin/messages/post-1', body: { moderationStatus: 'hidden' } },
    { path: '/api/admin/ratings/rating-1', body: { removed: true } },
  ])('an action on $path needs a reason of 3 to 1000 characters', async ({ path, body }) => {
    const { staff } = await queue();
    for (const reason of [undefined, '  ab ', 'x'.repeat(1001)]) expect((await api.patch(path, { ...body, reason }, { token: staff })).status).toBe(400);
    expect((await api.patch(path, { ...body, reason: 'spam links' }, { token: staff })).status).toBe(200);
  });

  it('a takedown closes every open report on its target with the reason; a restore closes only its own', async () => {
    const { staff, reports } = await queue([
      { targetType: 'message', target: 'post-1', reason: 'spam' },
      { targetType: 'message', target: 'post-1', reason: 'malware', reporter: 'anonymous' },
      { targetType: 'agent', target: 'bot' },
      { targetType: 'agent', target: 'bot' },
    ]);
    const removed = await api.patch('/api/admin/messages/post-1', { moderationStatus: 'removed', reason: 'spam links', reportId: reports[0].id }, { token: staff });
    expect(removed.json.data).toMatchObject({ moderationStatus: 'removed', removedBy: 'staff' });
    const all = await api.get('/api/admin/reports?status=all', { token: staff });
    const byId = new Map(all.json.data.map((r: { id: string }) => [r.id, r]));
    for (const r of reports.slice(0, 2)) expect(byId.get(r.id)).toMatchObject({ status: 'actioned', resolvedBy: { username: 'rita' }, resolutionNote: 'spam links' });
    expect(byId.get(reports[0].id)).toMatchObject({ snapshot: { text: 'spam' }, target: { moderationStatus: 'removed' } });

    const agentId = reports[2].targetId;
    await api.patch(`/api/admin/agents/${agentId}`, { suspended: true, reason: 'scam bot' }, { token: staff });
    await api.patch(`/api/admin/reports/${reports[2].id}`, { status: 'open' }, { token: staff });
    await api.patch(`/api/admin/agents/${agentId}`, { suspended: false, reason: 'appeal upheld', reportId: reports[2].id }, { token: staff });
    const open = await api.get('/api/admin/reports', { token: staff });
    expect(open.json.data).toEqual([]);
    const agent = (await api.get('/api/admin/reports?status=all', { token: staff })).json.data.find((r: { id: string }) => r.id === reports[2].id);
    expect(agent).toMatchObject({ status: 'actioned', resolutionNote: 'appeal upheld', target: { status: 'active', suspendedReason: null } });

    const revoked = [...(service.model.slot('agents', () => new Map()) as Map<string, { id: string; name: string }>).values()].find((a) => a.name === 'old')!;
    expect((await api.patch(`/api/admin/agents/${revoked.id}`, { suspended: true, reason: 'spam links' }, { token: staff })).status).toBe(409);

    // Each action is in the audit log with its staff member and reason; the refused one is not.
    const audit = moderationOf(service.model).audit.map((a) => [a.staff, a.action, a.reason, a.reportId]);
    expect(audit).toEqual([
      ['rita', 'message.removed', 'spam links', reports[0].id],
      ['rita', 'agent.suspended', 'scam bot', null],
      ['rita', 'report.open', null, reports[2].id],
      ['rita', 'agent.unsuspended', 'appeal upheld', reports[2].id],
    ]);
  });
});
