// What a screen reader hears as the conversation moves: each message that arrives from
// someone else ("bob: …"), and an agent's streamed reply once, when it has ended, rather
// than at every piece of it. The messages on screen when the project opens, and the
// history page merged in while it loads, are not news and are not read out.
import { useEffect, useRef, useState } from 'react';
import { textHead } from '@/lib/textHead';
import type { ChatMessage } from './messagesStore';

/** Messages from the end that are looked at on each change: arrivals come at the end. */
const TAIL = 20;

/**
 * How much of a message an arrival reads out. The whole of a long reply would be minutes
 * of speech, and the live region that carries it is laid out as one line: megabytes there
 * froze the window for seconds. The message itself stays in the list to be read on.
 */
export const SPOKEN_CHARS = 500;

/** The text a screen reader hears for a message: the sender first, then its beginning. */
export function spokenMessage(m: Pick<ChatMessage, 'sender' | 'senderName' | 'text'>): string {
  const text = m.text ?? '';
  const head = textHead(text, SPOKEN_CHARS);
  return `${m.sender === 'me' ? 'You' : m.senderName || 'Unknown'}: ${head}${head.length < text.length ? '…' : ''}`;
}

/**
 * The latest announcement for the project's messages. `loading` marks the opening page
 * load: what it brings in is taken as already known.
 */
export function useArrivalAnnouncement(messages: readonly ChatMessage[], loading: boolean): string {
  const known = useRef<Map<string, ChatMessage['status']> | null>(null);
  const wasLoading = useRef(loading);
  const [said, setSaid] = useState('');
  useEffect(() => {
    // The page may land in the same render that ends the loading: that render is taken in
    // as known too.
    const justLoaded = wasLoading.current;
    wasLoading.current = loading;
    if (known.current === null || loading || justLoaded) {
      known.current = new Map(messages.map((m) => [m.id, m.status]));
      return;
    }
    const seen = known.current;
    let news: ChatMessage | null = null;
    for (const m of messages.slice(-TAIL)) {
      const before = seen.get(m.id);
      seen.set(m.id, m.status);
      if (m.sender === 'me' || m.status === 'streaming' || m.moderationStatus === 'hidden' || m.moderationStatus === 'removed') continue;
      if (before === undefined || before === 'streaming') news = m;
    }
    if (news) setSaid(spokenMessage(news));
  }, [messages, loading]);
  return said;
}
