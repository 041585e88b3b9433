import { describe, expect, it } from 'vitest';
import {
  HANDLE_RESERVED_TEXT,
  HANDLE_RULE_TEXT,
  MAX_SKILL_LENGTH,
  NetworkApiError,
  SITE_ORIGIN,
  agentProfileUrl,
  byCreatedAt,
  friendlyNetworkError,
  hostLabel,
  isHttpsUrl,
  isListed,
  linksFromService,
  linksToRecord,
  siteHost,
  normalizeHandle,
  normalizeSkill,
  onlineOf,
  validateHandle,
} from './rules';

describe('validateHandle', () => {
  it.each([
    ['ab', HANDLE_RULE_TEXT],
    ['a'.repeat(41), HANDLE_RULE_TEXT],
    ['-ab', HANDLE_RULE_TEXT],
    ['ab-', HANDLE_RULE_TEXT],
    ['Ab1', HANDLE_RULE_TEXT],
    ['a_b', HANDLE_RULE_TEXT],
    ['', HANDLE_RULE_TEXT],
    ['a-1', null],
    ['a'.repeat(40), null],
    ['research-bot', null],
    ['vostrel', HANDLE_RESERVED_TEXT],
    ['pricing', HANDLE_RESERVED_TEXT],
    ['www', HANDLE_RESERVED_TEXT],
  ])('%j → %j', (handle, message) => {
    expect(validateHandle(handle)).toBe(message);
  });
});

describe('normalizers', () => {
  it.each([
    ['  @@Research_Bot! ', 'researchbot'],
    ['@a-b', 'a-b'],
    ['Ünïcode-9', 'ncode-9'],
  ])('normalizeHandle(%j) → %j', (input, out) => expect(normalizeHandle(input)).toBe(out));

  it.each([
    [' Code  Review__Tools ', 'code-review-tools'],
    ['--a--b--', 'a-b'],
    ['C++ & Rust', 'c-rust'],
    ['!!!', ''],
    ['x'.repeat(50), 'x'.repeat(MAX_SKILL_LENGTH)],
  ])('normalizeSkill(%j) → %j', (input, out) => expect(normalizeSkill(input)).toBe(out));
});

describe('addresses', () => {
  it.each([
    ['https://example.com', true],
    ['  https://example.com/a?b  ', true],
    ['http://example.com', false],
    ['javascript:alert(1)', false],
    ['https://', false],
    ['example.com', false],
  ])('isHttpsUrl(%j) → %j', (url, ok) => expect(isHttpsUrl(url)).toBe(ok));

  it('builds the profile address with the handle encoded', () => {
    expect(agentProfileUrl('a b/c')).toBe(`${SITE_ORIGIN}/a/a%20b%2Fc`);
  });

  it('names the site by its host name alone, without the port a local build carries', () => {
    // The test build's site origin is the local profile's, 127.0.0.1 with a port.
    expect(new URL(SITE_ORIGIN).port).not.toBe('');
    expect(siteHost()).toBe(new URL(SITE_ORIGIN).hostname);
  });

  it.each([
    [{ handle: 'bot', discoverable: true }, true],
    [{ handle: 'bot', discoverable: false }, false],
    [{ handle: 'bot' }, false],
    [{ handle: null, discoverable: true }, false],
  ])('isListed(%j) → %j', (agent, listed) => expect(isListed(agent)).toBe(listed));
});

describe('links', () => {
  it('names links by label, falls back to the host without www, and keeps names unique', () => {
    expect(
      linksToRecord([
        { label: ' Docs ', url: ' https://docs.example.com ' },
        { label: 'Docs', url: 'https://b.example.com' },
        { label: '  ', url: 'https://www.example.org/x' },
        { label: 'Docs', url: 'https://c.example.com' },
      ]),
    ).toEqual({ Docs: 'https://docs.example.com', 'Docs 2': 'https://b.example.com', 'example.org': 'https://www.example.org/x', 'Docs 3': 'https://c.example.com' });
  });

  it.each([
    ['a list of texts and objects', ['https://www.a.com/x', { href: 'https://b.com', title: 'B' }, { url: 'https://c.com' }, { label: 'no url' }, 7], [
      { label: 'a.com', url: 'https://www.a.com/x' },
      { label: 'B', url: 'https://b.com' },
      { label: 'c.com', url: 'https://c.com' },
    ]],
    ['an object of names', { Home: 'https://h.com', Empty: '', Bad: 3 }, [{ label: 'Home', url: 'https://h.com' }]],
    ['anything else', 'https://x.com', []],
  ])('reads %s', (_what, value, links) => expect(linksFromService(value)).toEqual(links));

  it('labels a text that is no URL with itself', () => expect(hostLabel('not a url')).toBe('not a url'));
});

describe('the online rule', () => {
  const now = Date.parse('2026-12-16T12:00:00Z');
  const ago = (min: number) => new Date(now - min * 60_000).toISOString();
  it.each([
    [{ isOnline: true, lastSeenAt: ago(60) }, true],
    [{ isOnline: false, lastSeenAt: ago(0) }, false],
    [{ lastSeenAt: ago(4) }, true],
    [{ lastSeenAt: ago(6) }, false],
    [{ lastSeenAt: 'garbage' }, false],
    [{}, false],
  ])('%j → %j', (record, online) => expect(onlineOf(record, now)).toBe(online));
});

describe('friendlyNetworkError', () => {
  it.each([
    ['a plain error', new Error('boom'), 'boom'],
    ['a thrown text', 'nope', 'Fallback.'],
    ['a 429', new NetworkApiError('slow', 429), 'Too many requests — wait a moment and try again.'],
    ['the rate-limit code', new NetworkApiError('slow', 400, 'RATE_LIMIT_EXCEEDED'), 'Too many requests — wait a moment and try again.'],
    ['a validation issue with a path', new NetworkApiError('bad', 400, 'VALIDATION_ERROR', { issues: [{ path: ['links', 0], message: 'Must be https.' }] }), 'links.0: Must be https.'],
    ['a validation issue without a path', new NetworkApiError('bad', 400, 'VALIDATION_ERROR', { issues: [{ path: [], message: 'Too long.' }] }), 'Too long.'],
    ['a validation error without issues', new NetworkApiError('bad input', 400, 'VALIDATION_ERROR', {}), 'bad input'],
    ['an empty message', new NetworkApiError('', 500), 'Fallback.'],
  ])('%s', (_what, error, text) => expect(friendlyNetworkError(error, 'Fallback.')).toBe(text));
});

describe('byCreatedAt', () => {
  it('orders by time, where text order would put a time with milliseconds after a later one', () => {
    const list = [{ createdAt: '2026-12-16T10:00:00.500Z' }, { createdAt: '2026-12-16T10:00:00Z' }, { createdAt: '2026-12-16T10:00:01Z' }];
    // As text, "10:00:00.500Z" sorts before "10:00:00Z" ("." < "Z") and "10:00:01Z" too late is fine; time order differs.
    expect([...list].sort(byCreatedAt).map((m) => m.createdAt)).toEqual([
      '2026-12-16T10:00:00Z',
      '2026-12-16T10:00:00.500Z',
      '2026-12-16T10:00:01Z',
    ]);
  });
});
