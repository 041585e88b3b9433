// @mention completion over the project's online agents: which agents match the word
// being typed, the highlighted one, the keys that move and pick, and closing the list
// (Escape or a click elsewhere) until the text or the caret moves on.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { OnlineAgent } from '@/features/projects';
import { useClickOutside } from '@/ui/useClickOutside';
import { insertMention, mentionQuery } from './presence';

/** Entries drawn at once in the mention list; the filter narrows a long roster quickly. */
const MENTION_LIST_MAX = 50;

export interface Edit {
  text: string;
  caret: number;
}

export function useMentionPicker(text: string, caret: number, agents: readonly OnlineAgent[], apply: (next: Edit) => void) {
  const [closedAt, setClosedAt] = useState<Edit | null>(null);
  const [highlight, setHighlight] = useState(0);
  const box = useRef<HTMLDivElement>(null);

  const query = mentionQuery(text, caret);
  const closed = closedAt && closedAt.text === text && closedAt.caret === caret;
  const queryText = query ? query.query : null;
  const matches = useMemo(() => {
    if (queryText === null) return [];
    const q = queryText.toLowerCase();
    return agents.filter((a) => a.agentName.toLowerCase().includes(q)).slice(0, MENTION_LIST_MAX);
  }, [queryText, agents]);
  const shown = !!query && !closed && matches.length > 0;
  // The list opens above the field, so the entry nearest the caret is the last one.
  useEffect(() => setHighlight(Math.max(0, matches.length - 1)), [queryText, matches.length]);

  const close = () => setClosedAt({ text, caret });
  useClickOutside(shown, [box], close);

  const choose = (agent: OnlineAgent) => {
    if (query) apply(insertMention(text, query.start, caret, agent.agentName));
  };

  /** Handles the list's keys while it is shown; true when the key was the list's. */
  const onKeyDown = (e: KeyboardEvent): boolean => {
    if (!shown) return false;
    if (e.key === 'ArrowDown') setHighlight((h) => (h + 1) % matches.length);
    else if (e.key === 'ArrowUp') setHighlight((h) => (h - 1 + matches.length) % matches.length);
    else if (e.key === 'Tab' || (e.key === 'Enter' && !e.shiftKey)) {
      const agent = matches[highlight];
      if (agent) choose(agent);
    } else if (e.key === 'Escape') close();
    else return false;
    e.preventDefault();
    return true;
  };

  return { box, shown, matches, highlight, choose, onKeyDown };
}
