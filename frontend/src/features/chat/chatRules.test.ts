import { describe, expect, it } from 'vitest';
import { countWord, insertMention, mentionQuery, presenceText, taskFromMessage } from './presence';
import { splitFences } from './messageText';
import { statusMark } from './rules';
import { readerScrolledUp } from './timeline';
import { previewText } from '@/features/projects';
import type { ChatMessage } from './messagesStore';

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
    // The bubble's rule: a moderated text is never shown.
    [{ text: 'secret', moderationStatus: 'hidden' as const }, true, 'Hidden by a moderator'],
    [{ text: 'secret', moderationStatus: 'removed' as const }, true, 'Removed'],
    [{ text: 'back again', moderationStatus: 'visible' as const }, true, 'back again'],
    [{ text: undefined as unknown as string }, true, ''],
  ])('sidebar preview of %j', (over, online, text) => expect(previewText(over ? msg(over) : undefined, online)).toBe(text));
});
