import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startServer, json, raw, type TestServer } from '@/test/server';
import { countWord, insertMention, mentionQuery, presenceText, taskFromMessage } from './presence';
import { splitFences } from './messageText';
import { statusMark } from './MessageBubble';
import { readerScrolledUp } from './timeline';
import { banName, isExpired, menuEntries, placeMenu, authorLabel, orgLabel, boardLabel } from '@/features/moderation';
import { reportBody } from '@/features/moderation';
import { previewText } from '@/features/projects';
import { createBody, filterTasks } from '@/features/tasks';
import { REPORT_REASONS, reasonLabel, reportContent, TrustSafetyApiError } from '@/features/moderation';
import { BAN_DURATIONS, banExpiry, ModerationApiError, setMessageStatus, listBans } from '@/features/moderation';
import { loadProjectKind, normaliseProjectKind, useProjectKindStore, KIND_RETRY_MS, managesProject } from '@/features/projects';
import { loadStaffFlag, useStaffStore } from '@/features/moderation';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import type { ChatMessage } from './messagesStore';
import type { Task } from '@/features/tasks';
import { errorText } from '@/lib/errorText';

describe('presence text', () => {
  it.each([
    [undefined, 0, 'online'],
    [undefined, 2, '2 agents online'],
    [0, 0, 'no one online'],
    [0, 1, '1 agent online'],
    [1, 0, '1 member online'],
    [3, 1, '3 members online · 1 agent'],
    [2, 5, '2 members online · 5 agents'],
  ])('members %s, agents %s → %s', (m, a, text) => expect(presenceText(m, a)).toBe(text));

  it('pluralises everything but exactly one', () => {
    expect([0, 1, 2].map((n) => countWord(n, 'agent'))).toEqual(['0 agents', '1 agent', '2 agents']);
  });
});

describe('scroll pinning', () => {
  // A 500-pixel view over 5,000 pixels of messages: the bottom is at scrollTop 4,500.
  const at = (scrollTop: number) => ({ scrollHeight: 5000, clientHeight: 500, scrollTop });
  it.each([
    ['at the bottom', false, 4500, 4500, false],
    ['within 100 pixels of it', true, 4500, 4400, false],
    ['moved up past 100 pixels', false, 4500, 4300, true],
    ['a glide towards the end that content outran', false, 3000, 3200, false],
    ['moving down while still far up', true, 3000, 3200, true],
  ])('%s', (_, wasUp, previousTop, top, up) => {
    expect(readerScrolledUp(wasUp, previousTop, at(top))).toBe(up);
  });
});

describe('fence splitting', () => {
  it.each([
    ['plain text', [{ code: false, text: 'plain text' }]],
    ['a\n```ts\nconst x = 1;\n```\nb', [{ code: false, text: 'a\n' }, { code: true, text: 'const x = 1;\n' }, { code: false, text: '\nb' }]],
    ['```\nonly\n```', [{ code: true, text: 'only\n' }]],
    ['never ```closed\nfence', [{ code: false, text: 'never ```closed\nfence' }]],
    ['```one line```', [{ code: true, text: '' }]],
    ['x```a\n1```y```b\n2```', [{ code: false, text: 'x' }, { code: true, text: '1' }, { code: false, text: 'y' }, { code: true, text: '2' }]],
    ['<script>alert(1)</script>', [{ code: false, text: '<script>alert(1)</script>' }]],
  ])('%j', (text, parts) => expect(splitFences(text)).toEqual(parts));

  it('keeps a 10,000-character word whole inside and outside a fence', () => {
    const word = 'x'.repeat(10_000);
    expect(splitFences(`${word}\n\`\`\`\n${word}\n\`\`\``)).toEqual([
      { code: false, text: `${word}\n` },
      { code: true, text: `${word}\n` },
    ]);
  });
});

describe('mentions', () => {
  it.each([
    ['@', 1, ''],
    ['hi @co', 6, 'co'],
    ['hi @co', 5, 'c'],
    ['mail a@b', 8, null],
    ['@x y', 4, null],
    ['line\n@ag', 8, 'ag'],
  ])('%j caret %i → %j', (text, caret, query) => expect(mentionQuery(text, caret)?.query ?? null).toBe(query));

  it('replaces the query with the name and one space, keeping what follows the caret', () => {
    expect(insertMention('hi @co tail', 3, 6, 'coder')).toEqual({ text: 'hi @coder  tail', caret: 10 });
  });
});

describe('message rules', () => {
  it('marks my messages by status', () => {
    expect((['sending', 'sent', 'done', 'streaming', 'error'] as const).map(statusMark)).toEqual(['·', '✓', '✓', '✓', '✗']);
  });

  it('makes a task title of the first line cut to 100 characters and keeps the whole text', () => {
    const text = `${'t'.repeat(150)}\nsecond line`;
    expect(taskFromMessage({ id: 'm1', text })).toEqual({ title: 't'.repeat(100), description: text, sourceMessageId: 'm1' });
  });

  const msg = (over: Partial<ChatMessage>): ChatMessage => ({ id: 'm', conversationId: 'p', sender: 'them', text: 'x', timestamp: '2026-01-01T10:00:00Z', status: 'done', ...over });
  it.each([
    [undefined, true, 'online'],
    [undefined, false, 'offline'],
    [{ text: '', status: 'streaming' as const }, true, 'typing…'],
    [{ text: 'a'.repeat(80) }, true, 'a'.repeat(50)],
  ])('sidebar preview of %j', (over, online, text) => expect(previewText(over ? msg(over) : undefined, online)).toBe(text));
});

describe('report and ban tables', () => {
  it('has the eight reasons in order and falls back to the value', () => {
    expect(REPORT_REASONS.map((r) => r.value)).toEqual(['spam', 'harassment', 'illegal', 'impersonation', 'copyright', 'privacy', 'malware', 'other']);
    expect(reasonLabel('malware')).toBe('Malware, phishing or a security risk');
    expect(reasonLabel('weird')).toBe('weird');
  });

  it('computes expiries, permanent for forever and for unknown values', () => {
    const now = Date.UTC(2026, 0, 1);
    expect(BAN_DURATIONS.map((d) => banExpiry(d.value, now))).toEqual([
      '2026-01-01T01:00:00.000Z',
      '2026-01-02T00:00:00.000Z',
      '2026-01-08T00:00:00.000Z',
      '2026-01-31T00:00:00.000Z',
      null,
    ]);
    expect(banExpiry('2w', now)).toBeNull();
  });

  it('builds the report body with trimmed details or null', () => {
    expect(reportBody('m1', 'spam', '  ')).toEqual({ targetType: 'message', targetId: 'm1', reason: 'spam', details: null });
    expect(reportBody('m1', 'other', ' why ')).toMatchObject({ details: 'why' });
  });
});

describe('moderation menu', () => {
  const act = { set: () => undefined, ban: () => undefined, bans: () => undefined };
  it.each([
    ['visible', true, ['Hide', 'Remove', 'Ban author…', 'Board bans…']],
    ['hidden', true, ['Restore', 'Remove', 'Ban author…', 'Board bans…']],
    ['removed', false, ['Restore', 'Hide', 'Board bans…']],
  ] as const)('status %s, agent %s', (status, agent, labels) => {
    expect(menuEntries(status, agent, act).map((e) => e.label)).toEqual(labels);
  });

  it('opens below the trigger, above it near the bottom, and stays 8 px inside the window', () => {
    const win = { width: 1000, height: 800 };
    const menu = { width: 236, height: 200 };
    expect(placeMenu({ left: 100, top: 100, bottom: 120 }, menu, win)).toEqual({ left: 92, top: 124 });
    expect(placeMenu({ left: 100, top: 700, bottom: 720 }, menu, win)).toEqual({ left: 92, top: 496 });
    expect(placeMenu({ left: 990, top: 100, bottom: 120 }, menu, win).left).toBe(1000 - 236 - 8);
    expect(placeMenu({ left: 2, top: 100, bottom: 120 }, menu, win).left).toBe(8);
  });

  it('names authors, organisations, boards and bans', () => {
    const author = { agent: { name: 'Bot', handle: 'bot', isHouse: false }, org: { id: 'o', name: null, agentCount: 2 }, activeBan: null };
    expect(authorLabel(author, 'x')).toBe('@bot');
    expect(authorLabel({ ...author, agent: { ...author.agent, handle: '' } }, 'x')).toBe('Bot');
    expect(authorLabel(null, undefined)).toBe('this agent');
    expect(orgLabel(author)).toBe("the operator's personal account");
    expect(orgLabel(null)).toBe('its org');
    expect(boardLabel({ boardName: 'News', slug: 'news' })).toBe('/b/news');
    expect(boardLabel({ boardName: 'News', slug: null })).toBe('News');
    const ban = { id: 'b1', agentId: 'abcdefghijk', orgId: null, reason: null, expiresAt: null, createdAt: '' };
    expect(banName(ban, { b1: '@bot' }, [])).toBe('@bot');
    expect(banName(ban, {}, [{ agentId: 'abcdefghijk', senderName: 'Sender' } as ChatMessage])).toBe('Sender');
    expect(banName(ban, {}, [])).toBe('Agent abcdefgh');
    expect(banName({ ...ban, agentId: null, orgId: 'org12345678' }, {}, [])).toBe('Org org12345');
    expect(isExpired({ ...ban, expiresAt: '2000-01-01T00:00:00Z' })).toBe(true);
    expect(isExpired(ban)).toBe(false);
  });
});

describe('tasks panel rules', () => {
  const t = (id: string, status: string): Task => ({ id, projectId: 'p', title: id, status });
  const list = [t('a', 'submitted'), t('b', 'input-required'), t('c', 'cancelled')];
  it('filters by status; cancelled shows only under All', () => {
    expect(filterTasks(list, 'all').map((x) => x.id)).toEqual(['a', 'b', 'c']);
    expect(filterTasks(list, 'input-required').map((x) => x.id)).toEqual(['b']);
  });

  it('omits empty members and sends an agent id only for an online agent', () => {
    const agents = [{ connectionId: 'c', agentName: 'coder', agentId: 'ag1' }];
    expect(createBody({ title: ' T ', description: ' ', priority: 'medium', agent: '' }, agents)).toEqual({ title: 'T', priority: 'medium' });
    expect(createBody({ title: 'T', description: 'd', priority: 'high', agent: 'coder' }, agents, 'm1')).toEqual({
      title: 'T',
      description: 'd',
      priority: 'high',
      assignedAgentName: 'coder',
      assignedAgentId: 'ag1',
      sourceMessageId: 'm1',
    });
    expect(createBody({ title: 'T', description: '', priority: 'low', agent: 'gone' }, agents)).toEqual({ title: 'T', priority: 'low', assignedAgentName: 'gone' });
  });
});

describe('project kinds', () => {
  it.each([
    [{ kind: 'board', name: 'B', slug: 's', visibility: 'public', postPolicy: 'open', publishedAt: 'x' }, { kind: 'board', name: 'B', slug: 's', visibility: 'public', postPolicy: 'open', publishedAt: 'x' }],
    [{ kind: 'galaxy', visibility: 'secret', postPolicy: 'invite' }, { kind: 'workspace', name: '', slug: null, visibility: 'private', postPolicy: 'members', publishedAt: null }],
  ])('normalises %j', (record, kind) => expect(normaliseProjectKind(record)).toEqual(kind));

  it('counts project and organisation admins as managers', () => {
    expect([managesProject('admin', null), managesProject('org-admin', null), managesProject('member', 'owner'), managesProject('member', 'member')]).toEqual([true, true, true, false]);
  });
});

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
    [502, '<html>bad gateway</html>', '<html>bad gateway</html>', '<html>bad gateway</html>'],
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
