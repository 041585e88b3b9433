import { useCallback, useEffect, useRef, useState } from 'react';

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
