import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ChatMessage } from './messagesStore';
import { readerScrolledUp, useRenderWindow, WINDOW_STEP } from './timeline';

const msg = (id: string, minute: number): ChatMessage => ({
  id,
  conversationId: 'p',
  sender: 'them',
  text: id,
  timestamp: new Date(Date.UTC(2026, 0, 1, 10, minute)).toISOString(),
  status: 'done',
});

describe('the drawn window of the timeline', () => {
  it('draws messages merged in above it while it is short: a short history hides none', () => {
    // A new device: one recent message replayed by the channel, then the stored page merged above it.
    const { result, rerender } = renderHook(({ list }) => useRenderWindow(list, () => null), { initialProps: { list: [msg('recent', 59)] } });
    expect(result.current.start).toBe(0);
    const merged = [msg('a', 1), msg('b', 2), msg('c', 3), msg('recent', 59)];
    rerender({ list: merged });
    expect(merged.slice(result.current.start).map((m) => m.id)).toEqual(['a', 'b', 'c', 'recent']);
  });

  it('keeps a full window where it is when a page is merged above it, and grows to reach it', () => {
    const newest = Array.from({ length: WINDOW_STEP + 10 }, (_, i) => msg(`n${i}`, 0));
    const { result, rerender } = renderHook(({ list }) => useRenderWindow(list, () => null), { initialProps: { list: newest } });
    expect(result.current.start).toBe(10);
    const older = Array.from({ length: 30 }, (_, i) => msg(`o${i}`, 0));
    const merged = [...older, ...newest];
    rerender({ list: merged });
    // The same oldest drawn bubble: the view does not jump.
    expect(merged[result.current.start]!.id).toBe('n10');
    act(() => result.current.grow());
    act(() => result.current.grow());
    expect(result.current.start).toBe(0);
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
