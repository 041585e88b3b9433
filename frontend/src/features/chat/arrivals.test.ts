// What the chat reads out: arrivals from others with the sender first, a streamed reply
// once when it ends, and nothing for the history on screen or merged in while it loads.
import { describe, expect, it } from 'vitest';
import { renderHook } from '@testing-library/react';
import { SPOKEN_CHARS, spokenMessage, useArrivalAnnouncement } from './arrivals';
import type { ChatMessage } from './messagesStore';

const msg = (id: string, over: Partial<ChatMessage> = {}): ChatMessage =>
  ({ id, conversationId: 'p1', sender: 'them', senderName: 'bob', text: `text ${id}`, status: 'done', timestamp: 0, ...over }) as ChatMessage;

describe('arrival announcements', () => {
  it('reads out arrivals, a streamed reply once at its end, and never the history', () => {
    const view = renderHook(({ messages, loading }) => useArrivalAnnouncement(messages, loading), {
      initialProps: { messages: [msg('a')], loading: false },
    });
    expect(view.result.current).toBe('');
    // The history page lands while loading and in the render that ends it.
    view.rerender({ messages: [msg('a')], loading: true });
    view.rerender({ messages: [msg('old'), msg('a')], loading: true });
    view.rerender({ messages: [msg('older'), msg('old'), msg('a')], loading: false });
    expect(view.result.current).toBe('');

    const base = [msg('older'), msg('old'), msg('a')];
    view.rerender({ messages: [...base, msg('b', { text: 'hi there' })], loading: false });
    expect(view.result.current).toBe('bob: hi there');

    // My own message is not read out.
    view.rerender({ messages: [...base, msg('b', { text: 'hi there' }), msg('m', { sender: 'me' })], loading: false });
    expect(view.result.current).toBe('bob: hi there');

    const withReply = (over: Partial<ChatMessage>) => [...base, msg('b', { text: 'hi there' }), msg('m', { sender: 'me' }), msg('r', { senderName: 'coder', ...over })];
    view.rerender({ messages: withReply({ status: 'streaming', text: 'Work' }), loading: false });
    view.rerender({ messages: withReply({ status: 'streaming', text: 'Working on' }), loading: false });
    expect(view.result.current).toBe('bob: hi there');
    view.rerender({ messages: withReply({ status: 'done', text: 'Working on it.' }), loading: false });
    expect(view.result.current).toBe('coder: Working on it.');
  });

  it('reads out the beginning of a long message, in whole characters, and says it goes on', () => {
    const exact = 'a'.repeat(SPOKEN_CHARS);
    const cases: [string, string, string][] = [
      ['just the limit', exact, `bob: ${exact}`],
      ['a megabyte', 'b'.repeat(1 << 20), `bob: ${'b'.repeat(SPOKEN_CHARS)}…`],
      ['an emoji across the cut', `${'c'.repeat(SPOKEN_CHARS - 1)}😀😀`, `bob: ${'c'.repeat(SPOKEN_CHARS - 1)}😀…`],
    ];
    for (const [name, text, said] of cases) expect(spokenMessage(msg('x', { text })), name).toBe(said);
  });
});
