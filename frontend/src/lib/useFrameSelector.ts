// A store selection for screens that must not redraw faster than the display: a streamed
// reply changes the messages store hundreds of times a second, but a bubble, the sidebar
// preview and the scroll position only need the latest state once per frame.
import { useEffect, useReducer, useRef } from 'react';

interface Subscribable<S> {
  getState(): S;
  subscribe(listener: (state: S) => void): () => void;
}

/** The longest a change waits when frames are not being drawn (a hidden or throttled view). */
export const FRAME_FALLBACK_MS = 100;

/**
 * Like `useStore(store, select)`, except that changes are gathered and shown at most once
 * per animation frame. The value is read at render time, so a render for any other reason
 * (a new `select`, a parent's render) always shows the current state.
 */
export function useFrameSelector<S, T>(store: Subscribable<S>, select: (state: S) => T): T {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const value = select(store.getState());
  const latest = useRef({ select, value });
  latest.current = { select, value };

  useEffect(() => {
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const cancel = () => {
      if (frame) cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
      frame = 0;
      timer = undefined;
    };
    const apply = () => {
      cancel();
      const { select: current, value: shown } = latest.current;
      if (!Object.is(current(store.getState()), shown)) redraw();
    };
    // A change between this render and the subscription is not missed.
    apply();
    const unsubscribe = store.subscribe(() => {
      if (frame || timer !== undefined) return;
      if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(apply);
      timer = setTimeout(apply, FRAME_FALLBACK_MS);
    });
    return () => {
      unsubscribe();
      cancel();
    };
  }, [store]);

  return value;
}
