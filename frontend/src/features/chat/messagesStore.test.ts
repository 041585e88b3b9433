import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushChatHistory, loadChatHistory, mergePage, useMessagesStore, type ChatMessage } from './messagesStore';
import { storage } from '@/platform/storage';

const msg = (id: string, over: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  conversationId: 'p1',
  sender: 'them',
  text: `text ${id}`,
  timestamp: '2026-01-01T00:00:10.000Z',
  status: 'done',
  ...over,
});

const stored = () => JSON.parse(localStorage.getItem('vostrel:chat_messages') ?? 'null');
const list = (p = 'p1') => useMessagesStore.getState().messages[p];
const ops = () => useMessagesStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  ops().loadMessages({});
});
afterEach(() => {
  vi.useRealTimers();
});

describe('messages store operations', () => {
  it('adds, ignores a known id, and writes the history once a second after the last change', async () => {
    ops().addMessage(msg('a'));
    await vi.advanceTimersByTimeAsync(600);
    ops().addMessage(msg('b'));
    await vi.advanceTimersByTimeAsync(600);
    expect(stored()).toBeNull(); // the second change restarted the timer
    await vi.advanceTimersByTimeAsync(400);
    expect(stored().p1.map((m: ChatMessage) => m.id)).toEqual(['a', 'b']);

    localStorage.clear();
    const before = list();
    ops().addMessage(msg('a', { text: 'changed' }));
    expect(list()).toBe(before);
    await vi.advanceTimersByTimeAsync(2000);
    expect(stored()).toBeNull();
  });

  it('appends chunks only while streaming, and never saves a streaming or sending message', async () => {
    ops().addMessage(msg('s', { status: 'streaming', text: '' }));
    ops().addMessage(msg('q', { status: 'sending', sender: 'me' }));
    ops().appendChunk('p1', 's', 'Hel');
    ops().appendChunk('p1', 's', 'lo');
    expect(list()!.find((m) => m.id === 's')!.text).toBe('Hello');
    await vi.advanceTimersByTimeAsync(1000);
    expect(stored()).toEqual({ p1: [] });

    ops().markDone('p1', 's');
    ops().updateStatus('p1', 'q', 'sent');
    await vi.advanceTimersByTimeAsync(1000);
    expect(stored().p1.map((m: ChatMessage) => [m.id, m.status])).toEqual([
      ['s', 'done'],
      ['q', 'sent'],
    ]);

    localStorage.clear();
    for (const [id, status] of [
      ['s', 'done'],
      ['e', 'error'],
      ['missing', 'done'],
    ] as const) {
      if (id === 'e') ops().addMessage(msg('e', { status }));
      const before = list();
      ops().appendChunk('p1', id, 'x');
      expect(list()).toBe(before);
    }
  });

  it('replaces, upserts field by field and clears a conversation', () => {
    ops().addMessage(msg('a', { senderName: 'Ann', attachments: [] }));
    ops().replaceMessage('p1', 'a', 'new text', 'error');
    expect(list()![0]).toMatchObject({ text: 'new text', status: 'error', senderName: 'Ann' });
    ops().upsertMessage('p1', { id: 'a', text: 'upserted', senderName: undefined });
    expect(list()![0]).toMatchObject({ text: 'upserted', senderName: 'Ann' });
    ops().upsertMessage('p1', msg('b'));
    expect(list()!.map((m) => m.id)).toEqual(['a', 'b']);
    ops().clearConversation('p1');
    expect(list()).toBeUndefined();
  });
});

describe('merging a server page', () => {
  const t = (s: number) => `2026-01-01T00:00:${String(s).padStart(2, '0')}.000Z`;

  it('brings nothing when every message is known with the same status', () => {
    const mine = [msg('a', { timestamp: t(1) }), msg('b', { timestamp: t(2), moderationStatus: 'visible' })];
    expect(mergePage(mine, [msg('a', { timestamp: t(1), moderationStatus: 'visible' }), msg('b', { text: 'other' })])).toBeNull();
  });

  it('takes only a changed moderation status of a known message', () => {
    const mine = [msg('a', { text: 'local', status: 'done', attachments: [] })];
    const merged = mergePage(mine, [msg('a', { text: 'server', status: 'sent', moderationStatus: 'hidden' })])!;
    expect(merged).toEqual([{ ...mine[0], moderationStatus: 'hidden' }]);
  });

  it('places older messages first and, at equal times, the new server messages before the stored ones', () => {
    const mine = [msg('m1', { timestamp: t(5) }), msg('m2', { timestamp: t(9) })];
    const page = [msg('old', { timestamp: t(1) }), msg('same', { timestamp: t(5) }), msg('m1', { timestamp: t(5) })];
    expect(mergePage(mine, page)!.map((m) => m.id)).toEqual(['old', 'same', 'm1', 'm2']);
  });

  it('leaves the store and the history untouched when a page brings nothing', async () => {
    ops().loadMessages({ p1: [msg('a')] });
    const before = list();
    ops().mergeServerMessages('p1', [msg('a')]);
    expect(list()).toBe(before);
    await vi.advanceTimersByTimeAsync(1500);
    expect(stored()).toBeNull();
  });
});

describe('chat history', () => {
  it('loads what is stored, dropping malformed entries, and an empty map otherwise', async () => {
    expect(await loadChatHistory()).toEqual({});
    localStorage.setItem('vostrel:chat_messages', '"just text"');
    expect(await loadChatHistory()).toEqual({});
    localStorage.setItem('vostrel:chat_messages', JSON.stringify({ p1: [msg('a'), { id: 3 }, null], p2: 'nope' }));
    expect(await loadChatHistory()).toEqual({ p1: [msg('a')] });
  });

  it('logs a failed read or write and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(storage, 'get').mockRejectedValueOnce(new Error('gone'));
    expect(await loadChatHistory()).toEqual({});
    vi.spyOn(storage, 'set').mockRejectedValueOnce(new Error('full'));
    ops().addMessage(msg('a'));
    await flushChatHistory();
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['Failed to load chat history:', 'Failed to save chat history:']);
    expect(list()).toHaveLength(1);
  });
});
