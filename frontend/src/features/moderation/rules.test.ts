import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '@/features/chat';
import { BAN_DURATIONS, banExpiry } from './moderationApi';
import { REPORT_REASONS, reasonLabel } from './trustSafety';
import { authorLabel, banName, boardLabel, isExpired, menuEntries, orgLabel, placeMenu, reportBody } from './rules';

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
