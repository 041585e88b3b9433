import { describe, expect, it } from 'vitest';
import { canRemove, invitationBody, invitationLink, invitationSummary, type Invitation } from './memberRules';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const invite = (over: Partial<Invitation>): Invitation => ({ id: 'i', token: 't', role: 'member', useCount: 0, maxUses: null, expiresAt: null, ...over });

describe('invitation expiry choices', () => {
  it.each([
    ['none', { role: 'member' }],
    ['24h', { role: 'member', expiresInHours: 24 }],
    ['7d', { role: 'member', expiresInHours: 168 }],
    ['30d', { role: 'member', expiresInHours: 720 }],
  ] as const)('%s sends %j', (choice, body) => {
    const sent = invitationBody('member', choice);
    expect(sent).toEqual(body);
    expect(JSON.stringify(sent).includes('expiresInHours')).toBe(choice !== 'none');
  });
});

describe('invitation rows', () => {
  it.each([
    [{ useCount: 3, maxUses: 3 }, 'member · 3 uses / 3 · No expiry', '(limit reached)'],
    [{ useCount: 1, maxUses: null }, 'member · 1 use · No expiry', null],
    [{ useCount: 0, maxUses: 0 }, 'member · 0 uses / 0 · No expiry', null],
    [{ useCount: 5, maxUses: 5, expiresAt: '2026-12-15T00:00:00Z' }, 'member · 5 uses / 5 · Expired', '(expired)'],
    [{ role: 'admin', expiresAt: '2026-12-20T09:00:00Z' }, 'admin · 0 uses · Expires Dec 20', null],
  ])('%j reads %j %j', (over, line, marker) => {
    expect(invitationSummary(invite(over), NOW, 'en-US')).toEqual({ line, marker });
  });

  it('builds the link on the given origin, with the token as one path segment', () => {
    expect(invitationLink('https://vostrel.example/', 'a/b?c')).toBe('https://vostrel.example/invite/a%2Fb%3Fc');
  });
});

describe('who may remove whom', () => {
  it.each([
    [{ userId: 'b', username: 'b', role: 'member' }, 'a', true, true],
    [{ userId: 'b', username: 'b', role: 'admin' }, 'a', true, true],
    [{ userId: 'b', username: 'b', role: 'owner' }, 'a', true, false],
    [{ userId: 'a', username: 'a', role: 'admin' }, 'a', true, false],
    [{ userId: 'b', username: 'b', role: 'member' }, 'a', false, false],
  ])('%j seen by %s (admin %s): %s', (member, self, admin, expected) => {
    expect(canRemove(member, self, admin)).toBe(expected);
  });
});
