import { useCallback, useEffect, useRef, useState } from 'react';

/** Local date and time with the short month name: "Mar 4, 14:05". */
export function formatBanDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/** A message that clears itself after `ms`. */
export function useFleetingText(ms: number): [string | null, (text: string | null) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const show = useCallback(
    (t: string | null) => {
      if (timer.current) clearTimeout(timer.current);
      setText(t);
      if (t !== null) timer.current = setTimeout(() => setText(null), ms);
    },
    [ms],
  );
  return [text, show];
}
