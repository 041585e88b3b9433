import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { create } from 'zustand';
import { FRAME_FALLBACK_MS, useFrameSelector } from './useFrameSelector';

const useCounts = create<{ counts: Record<string, number> }>()(() => ({ counts: { a: 0, b: 100 } }));
const bump = (key: string) => useCounts.setState((s) => ({ counts: { ...s.counts, [key]: (s.counts[key] ?? 0) + 1 } }));

let renders = 0;
function Count({ id }: { id: string }) {
  renders++;
  const n = useFrameSelector(useCounts, (s) => s.counts[id]);
  return <p data-testid="count">{n}</p>;
}

// Frames are run by hand, so a test decides when the display refreshes.
let frames: Array<FrameRequestCallback | null> = [];
const runFrame = () =>
  act(() => {
    const due = frames;
    frames = [];
    for (const f of due) f?.(performance.now());
  });

beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  renders = 0;
  useCounts.setState({ counts: { a: 0, b: 100 } });
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    frames[id - 1] = null;
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const shown = () => screen.getByTestId('count').textContent;

describe('useFrameSelector', () => {
  it('gathers a burst of changes into one render at the next frame', async () => {
    render(<Count id="a" />);
    const before = renders;
    act(() => {
      for (let i = 0; i < 500; i++) bump('a');
    });
    expect(shown()).toBe('0');
    expect(renders).toBe(before);
    await runFrame();
    expect(shown()).toBe('500');
    expect(renders).toBe(before + 1);
    // A change elsewhere in the store that leaves the selection alone draws nothing.
    act(() => bump('b'));
    await runFrame();
    expect(renders).toBe(before + 1);
  });

  it('shows a new selection in the same render, without waiting for a frame', () => {
    const { rerender } = render(<Count id="a" />);
    rerender(<Count id="b" />);
    expect(shown()).toBe('100');
  });

  it('still catches up when no frames are drawn', () => {
    render(<Count id="a" />);
    act(() => bump('a'));
    act(() => vi.advanceTimersByTime(FRAME_FALLBACK_MS - 1));
    expect(shown()).toBe('0');
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toBe('1');
    // The frame that was also asked for finds nothing left to draw.
    const before = renders;
    runFrame();
    expect(renders).toBe(before);
  });

  it('asks for nothing after unmounting', () => {
    const { unmount } = render(<Count id="a" />);
    act(() => bump('a'));
    unmount();
    expect(frames.every((f) => f === null)).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});
