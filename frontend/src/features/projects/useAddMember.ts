// Adding a member by username: the name typed, one request at a time, and the result
// shown briefly.
import { useEffect, useRef, useState } from 'react';
import { useAction } from '@/ui/useAction';
import { addMember, type ActionResult } from './projectMembers';

export const ADD_RESULT_MS = 3000;

export function useAddMember(projectId: string) {
  const [name, setName] = useState('');
  const adding = useAction();
  const [result, setResult] = useState<ActionResult | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const add = () =>
    adding.run(async () => {
      const r = await addMember(projectId, name);
      if (!r) return;
      setResult(r);
      if (r.type === 'success') setName('');
      // Either result is short-lived feedback: it clears after 3 seconds.
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setResult(null), ADD_RESULT_MS);
    });
  return { name, setName, busy: adding.busy, result, add };
}
