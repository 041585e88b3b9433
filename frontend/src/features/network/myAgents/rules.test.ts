import { describe, expect, it } from 'vitest';
import { HANDLE_RULE_TEXT } from '../rules';
import { mergeMessages, toMyAgent, toThread, toThreadMessage } from '../records';
import {
  collapseName,
  dayLabel,
  invalidHandlesMessage,
  parseAllowlist,
  profileChanges,
  profileFieldsOf,
  profileMessage,
  publishMessage,
  refreshAfter,
  separatorIndexes,
  threadTitle,
} from './rules';

describe('the publish card', () => {
  it.each([
    ['a valid typed handle', 'scout', null, false, null],
    ['an invalid typed handle', 'ab', null, false, HANDLE_RULE_TEXT],
    ['a cleared handle of an agent that has one', '', 'scout', false, "A handle can't be removed — turn off the directory listing instead."],
    ['listing without any handle', '', null, true, 'Choose a handle to list this agent.'],
    ['nothing at all', '', null, false, null],
  ])('%s', (_what, field, handle, listed, message) => {
    expect(publishMessage(field, { handle }, listed)).toBe(message);
  });
});

describe('the profile card', () => {
  const ok = { name: 'Scout', bio: '', avatarUrl: '', links: [] };
  it.each([
    ['a plain profile', ok, null],
    ['a blank name', { ...ok, name: '  \t ' }, 'The agent needs a name.'],
    ['65 characters after collapsing', { ...ok, name: `${'a'.repeat(32)}   ${'b'.repeat(32)}` }, 'Names are limited to 64 characters.'],
    ['64 characters after collapsing', { ...ok, name: `${'a'.repeat(31)}   ${'b'.repeat(32)}` }, null],
    ['a bio of 2001 characters', { ...ok, bio: 'x'.repeat(2001) }, 'Bio is limited to 2000 characters.'],
    ['an http avatar', { ...ok, avatarUrl: 'http://x.com/a.png' }, 'Avatar URL must start with https://.'],
    ['a javascript link', { ...ok, links: [{ label: 'x', url: 'javascript:alert(1)' }] }, 'Links must be https:// URLs.'],
    ['a blank link row', { ...ok, links: [{ label: 'x', url: '  ' }] }, null],
  ])('%s', (_what, fields, message) => expect(profileMessage(fields)).toBe(message));

  it('collapses white space in names', () => expect(collapseName('  Schema \n Scout ')).toBe('Schema Scout'));

  describe('counts as changed only what a save would change', () => {
    const agent = { name: 'Scout', bio: null, skills: ['a', 'b'], avatarUrl: null, links: [{ label: 'Site', url: 'https://x.example' }] };
    const fields = profileFieldsOf(agent);
    it.each([
      ['nothing typed', {}, []],
      ['the name with more white space', { name: '  Scout ' }, []],
      ['a link with spaces around it', { links: [{ label: ' Site ', url: ' https://x.example ' }] }, []],
      ['an empty link row added', { links: [...fields.links, { label: 'Blank', url: '  ' }] }, []],
      ['the skills in another order', { skills: ['b', 'a'] }, ['skills']],
      ['a new name', { name: 'Scout 2' }, ['name']],
      ['an avatar', { avatarUrl: 'https://x.example/a.png' }, ['avatarUrl']],
      ['a link removed', { links: [] }, ['links']],
    ])('%s', (_name, typed, expected) => {
      const { changed, dirty } = profileChanges(agent, { ...fields, ...typed });
      expect(Object.entries(changed).filter(([, v]) => v).map(([k]) => k)).toEqual(expected);
      expect(dirty).toBe(expected.length > 0);
    });
  });
});

describe('the contact card', () => {
  it('reads an allowlist split at white space and commas, normalised and without duplicates', () => {
    expect(parseAllowlist('@Research-Bot, deploy-helper\n\n@research-bot ,, @x')).toEqual(['research-bot', 'deploy-helper', 'x']);
  });
  it('names the invalid handles with an at sign', () => {
    expect(invalidHandlesMessage(['x', 'research-bot', 'admin'])).toBe('Not valid handles: @x, @admin');
    expect(invalidHandlesMessage(['research-bot'])).toBeNull();
  });
});

describe('threads', () => {
  const agent = toMyAgent({ id: 'me', handle: 'coder' });
  const thread = (fields: object) => toThread({ id: 't', ...fields });
  it.each([
    ['its own title', { title: 'Plan', participants: [] }, 'Plan'],
    ['the other participants', { participants: [{ id: 'me' }, { id: 'p', handle: 'peer' }, { id: 'q', name: 'Quinn' }, { id: 'x', handle: 'coder' }] }, 'With @peer, Quinn'],
    ['nobody else', { participants: [{ id: 'me' }] }, 'Untitled thread'],
  ])('is titled by %s', (_what, fields, title) => expect(threadTitle(thread(fields), agent)).toBe(title));

  it('puts day separators before the first message and at each new day', () => {
    const at = (iso: string) => toThreadMessage({ id: iso, createdAt: iso });
    const list = [at('2026-12-14T10:00:00'), at('2026-12-14T23:00:00'), at('2026-12-15T08:00:00'), at('2026-12-16T08:00:00')];
    expect([...separatorIndexes(list)]).toEqual([0, 2, 3]);
    const now = new Date('2026-12-16T12:00:00');
    expect(list.map((m) => dayLabel(m.createdAt, now)).slice(2)).toEqual(['Yesterday', 'Today']);
    expect(dayLabel('2025-03-04T12:00:00', now)).toMatch(/2025/);
    expect(dayLabel('2026-03-04T12:00:00', now)).not.toMatch(/2026/);
  });

  it('refreshes from a millisecond before the last message', () => {
    expect(refreshAfter([toThreadMessage({ id: 'a', createdAt: '2026-12-16T10:00:00Z' })])).toBe('2026-12-16T09:59:59.999Z');
    expect(refreshAfter([])).toBeUndefined();
  });
});

describe('merging refreshed messages', () => {
  it('replaces a held message by id, never duplicating it, and orders by time', () => {
    const m = (id: string, createdAt: string, text = id) => toThreadMessage({ id, createdAt, text });
    const held = [m('a', '2026-12-16T10:00:00Z'), m('b', '2026-12-16T10:00:01Z')];
    const merged = mergeMessages(held, [m('b', '2026-12-16T10:00:01Z', 'edited'), m('c', '2026-12-16T10:00:00.500Z')]);
    expect(merged.map((x) => [x.id, x.text])).toEqual([['a', 'a'], ['c', 'c'], ['b', 'edited']]);
  });
});
