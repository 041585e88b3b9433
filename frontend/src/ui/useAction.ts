import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '@/lib/errorText';

/**
 * One button's action: busy while it runs, its failure text, and one run at a time, so
 * a double click sends one request (the busy flag alone re-renders too late to stop the
 * second click). A screen that opens with a failure to show passes it as `initialError`.
 */
export function useAction(initialError: string | null = null) {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(initialError);
  const run = useCallback(async <T,>(work: () => Promise<T>): Promise<T | undefined> => {
    if (running.current) return undefined;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      return await work();
    } catch (e) {
      setError(errorText(e));
      return undefined;
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, error, setError, run };
}

/** A flag that turns itself off after `ms` (success labels, "Copied!"). */
export function useFlash(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // A timer left running past unmount would set state on a component that is gone.
  useEffect(() => () => clearTimeout(timer.current), []);
  const flash = useCallback(() => {
    clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => setOn(false), ms);
  }, [ms]);
  return [on, flash];
}

/**
 * Runs per-row actions (revoke this key, remove this member) at most once at a time for
 * each key: a second click while the first request runs is dropped.
 */
export function useOncePerKey() {
  const inFlight = useRef(new Set<string>());
  return useCallback(async (key: string, work: () => Promise<void>): Promise<void> => {
    if (inFlight.current.has(key)) return;
    inFlight.current.add(key);
    try {
      await work();
    } finally {
      inFlight.current.delete(key);
    }
  }, []);
}
