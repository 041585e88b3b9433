// Streamed deltas reach the store and the bubble once per frame, and a long reply is drawn
// in pieces, every one of them text.
import { act, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MessageBubble } from './MessageBubble';
import { useMessagesStore, type ChatMessage } from './messagesStore';
import { appendStreamed, endStreamed, flushStreamed, streamedParts } from './streamedText';
import { BLOCK_CHARS } from './textBlocks';

const P = 'p-stream';
let frames: FrameRequestCallback[] = [];
const nextFrame = () => {
  const due = frames;
  frames = [];
  act(() => due.forEach((f) => f(performance.now())));
};

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  useMessagesStore.getState().loadMessages({});
});
afterEach(() => {
  flushStreamed();
  vi.unstubAllGlobals();
});

const bubble = (id: string, fields: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  conversationId: P,
  sender: 'them',
  senderName: 'coder',
  text: '',
  timestamp: '2026-01-01T00:00:00Z',
  status: 'streaming',
  ...fields,
});
const textOf = (id: string) => useMessagesStore.getState().messages[P]!.find((m) => m.id === id)!.text;

/** A bubble that follows the store, counting its renders. */
function LiveBubble({ id, onRender }: { id: string; onRender: () => void }) {
  const message = useMessagesStore((s) => s.messages[P]!.find((m) => m.id === id)!);
  return (
    <Profiler id="bubble" onRender={onRender}>
      <MessageBubble message={message} />
    </Profiler>
  );
}

describe('streamed deltas', () => {
  it('change the store and redraw the bubble once per frame, however many arrive in it', () => {
    useMessagesStore.getState().addMessage(bubble('r1'));
    let updates = 0;
    const unsubscribe = useMessagesStore.subscribe(() => updates++);
    let renders = 0;
    render(<LiveBubble id="r1" onRender={() => renders++} />);
    const before = renders;

    for (let i = 0; i < 500; i++) appendStreamed(P, 'r1', `line ${i}\n`);
    expect(updates).toBe(0);
    expect(frames).toHaveLength(1);
    nextFrame();
    expect(updates).toBe(1);
    expect(renders - before).toBe(1);
    expect(textOf('r1')).toBe(Array.from({ length: 500 }, (_, i) => `line ${i}\n`).join(''));
    expect(screen.getByTestId('message').textContent).toContain('line 499');

    // A second frame's deltas are another single update.
    for (let i = 0; i < 500; i++) appendStreamed(P, 'r1', 'x');
    nextFrame();
    expect(updates).toBe(2);
    expect(renders - before).toBe(2);
    unsubscribe();
  });

  it('are all in the text once flushed, in their order, for each reply apart', () => {
    const store = useMessagesStore.getState();
    store.addMessage(bubble('a'));
    store.addMessage(bubble('b'));
    appendStreamed(P, 'a', 'one ');
    appendStreamed(P, 'b', 'uno ');
    appendStreamed(P, 'a', 'two');
    flushStreamed('a');
    expect([textOf('a'), textOf('b')]).toEqual(['one two', '']);
    endStreamed('b');
    expect(textOf('b')).toBe('uno ');
    expect(streamedParts('b', 4)).toBeNull();
  });

  it('never reach a reply that is no longer streaming', () => {
    useMessagesStore.getState().addMessage(bubble('done', { text: 'final', status: 'done' }));
    appendStreamed(P, 'done', ' late');
    nextFrame();
    expect(textOf('done')).toBe('final');
    expect(streamedParts('done', 5)).toBeNull();
  });

  it('fall back to the next timer when no frame is drawn (a hidden window)', () => {
    vi.useFakeTimers();
    try {
      useMessagesStore.getState().addMessage(bubble('hidden'));
      appendStreamed(P, 'hidden', 'text');
      vi.advanceTimersByTime(100);
      expect(textOf('hidden')).toBe('text');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a very long reply', () => {
  // 300,000 lines, with markup that must stay text.
  const text = Array.from({ length: 300_000 }, (_, i) => `<b>line ${i}</b>\n`).join('');

  it('is drawn whole, in pieces the browser may skip while off screen, and only as text', () => {
    render(<MessageBubble message={bubble('long', { text, status: 'done' })} />);
    const pieces = screen.getAllByTestId('text-piece');
    expect(pieces.length).toBeGreaterThanOrEqual(Math.floor(text.length / BLOCK_CHARS));
    expect(pieces.every((p) => p.className.includes('[content-visibility:auto]'))).toBe(true);
    const shown = screen.getByTestId('message').querySelector('[dir="auto"]')!;
    expect(shown.textContent).toBe(text);
    expect(shown.querySelector('b')).toBeNull();
  });

  it('is drawn from the pieces built as it streamed, with the typing dots after it', () => {
    useMessagesStore.getState().addMessage(bubble('live'));
    let renders = 0;
    render(<LiveBubble id="live" onRender={() => renders++} />);
    for (let at = 0; at < text.length; at += 100_000) {
      appendStreamed(P, 'live', text.slice(at, at + 100_000));
      nextFrame();
    }
    expect(streamedParts('live', text.length)).not.toBeNull();
    const shown = screen.getByTestId('message').querySelector('[dir="auto"]')!;
    expect(shown.textContent).toBe(text);
    expect(screen.getByTestId('typing-dots')).toBeTruthy();
    expect(renders).toBeLessThanOrEqual(Math.ceil(text.length / 100_000) + 1);
  });
});
