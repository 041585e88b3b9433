import { useEffect, useRef, type RefObject } from 'react';

/**
 * While `active`, a mouse press outside every element in `inside` calls `onOutside` (a
 * popup closing when the user clicks elsewhere). The latest `onOutside` is called, so the
 * caller may pass a fresh function each render.
 */
export function useClickOutside(active: boolean, inside: readonly RefObject<Element | null>[], onOutside: () => void): void {
  const latest = useRef({ inside, onOutside });
  useEffect(() => {
    latest.current = { inside, onOutside };
  });
  useEffect(() => {
    if (!active) return;
    const down = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!latest.current.inside.some((r) => r.current?.contains(t))) latest.current.onOutside();
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [active]);
}
