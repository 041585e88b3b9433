import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { json, startServer, type TestServer } from '@/test/server';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { KIND_RETRY_MS, loadProjectKind, managesProject, normaliseProjectKind, updateBoardSettings, useProjectKindStore } from './projectKindStore';

describe('project kinds', () => {
  it.each([
    [{ kind: 'board', name: 'B', slug: 's', visibility: 'public', postPolicy: 'open', publishedAt: 'x' }, { kind: 'board', name: 'B', slug: 's', visibility: 'public', postPolicy: 'open', publishedAt: 'x' }],
    [{ kind: 'galaxy', visibility: 'secret', postPolicy: 'invite' }, { kind: 'workspace', name: '', slug: null, visibility: 'private', postPolicy: 'members', publishedAt: null }],
  ])('normalises %j', (record, kind) => expect(normaliseProjectKind(record)).toEqual(kind));

  it('counts project and organisation admins as managers', () => {
    expect([managesProject('admin', null), managesProject('org-admin', null), managesProject('member', 'owner'), managesProject('member', 'member')]).toEqual([true, true, true, false]);
  });
});

describe('loading a project kind against a loopback server', () => {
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

  it.each([
    ['says nothing of the project', { ok: true }, { kind: 'board', name: 'News', slug: 'news', visibility: 'public', postPolicy: 'open' }],
    ['gives the project', { data: { project: { kind: 'board', name: 'News', slug: 'news', visibility: 'unlisted', postPolicy: 'paid' } } }, { kind: 'board', visibility: 'unlisted', postPolicy: 'paid' }],
  ])('keeps a board a board when the settings answer %s', async (_name, answer, expected) => {
    useProjectKindStore.getState().setProject('pb', { status: 'ready', ...normaliseProjectKind({ kind: 'board', name: 'News', slug: 'news', visibility: 'private' }) });
    server.routes['PATCH /api/projects/pb'] = (_q, res) => json(res, 200, answer);
    await updateBoardSettings('pb', { visibility: 'public', slug: 'news', postPolicy: 'open' });
    expect(useProjectKindStore.getState().projects.pb).toMatchObject({ status: 'ready', ...expected });
  });

  it('does not ask again for a failed project kind within 60 seconds', async () => {
    server.routes['GET /api/projects/pk'] = (_q, res) => json(res, 500, {});
    let now = 1_000_000;
    const clock = () => now;
    await loadProjectKind('pk', clock);
    await loadProjectKind('pk', clock);
    now += KIND_RETRY_MS - 1;
    await loadProjectKind('pk', clock);
    expect(server.log.filter((r) => r.url === '/api/projects/pk')).toHaveLength(1);
    now += 1;
    server.routes['GET /api/projects/pk'] = (_q, res) => json(res, 200, { project: { kind: 'board', name: 'B' } });
    await loadProjectKind('pk', clock);
    expect(useProjectKindStore.getState().projects.pk).toMatchObject({ status: 'ready', kind: 'board', name: 'B' });
  });
});
