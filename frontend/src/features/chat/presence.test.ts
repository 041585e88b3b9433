import { describe, expect, it } from 'vitest';
import { countWord, insertMention, mentionQuery, presenceText, taskFromMessage } from './presence';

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

describe('tasks from messages', () => {
  it('makes a task title of the first line cut to 100 characters and keeps the whole text', () => {
    const text = `${'t'.repeat(150)}\nsecond line`;
    expect(taskFromMessage({ id: 'm1', text })).toEqual({ title: 't'.repeat(100), description: text, sourceMessageId: 'm1' });
  });
});
