// One thread's messages: the newest page once per thread (leaving or switching aborts it),
// a refresh every 10 seconds and on becoming visible while loaded (a failure is silent
// and tried again next time), earlier pages on demand, all merged by id; and the box
// they scroll in, which follows the newest message while the reader is at the bottom
// and keeps its place when an earlier page is put above.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { listThreadMessages } from '../networkApi';
import { friendlyNetworkError } from '../rules';
import { mergeMessages, type ThreadMessage } from '../records';
import { credentials } from './blocks';
import { refreshAfter } from './rules';

export const MESSAGES_PER_PAGE = 100;
export const REFRESH_MS = 10_000;
const FOLLOW_PX = 80;

export function useThreadMessages(agentId: string, threadId: string) {
  const [messages, setMessages] = useState<ThreadMessage[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [earlier, setEarlier] = useState(false);
  const [loadingEarlier, setLoadingEarlier] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const keepFrom = useRef<number | null>(null);
  const refreshing = useRef(false);
  const messagesRef = useRef(messages);
  messagesRef.current = messages;

  useEffect(() => {
    const ctl = new AbortController();
    setMessages([]);
    setLoaded(false);
    const { baseUrl, token } = credentials();
    if (!token) return;
    listThreadMessages(baseUrl, token, agentId, threadId, { limit: MESSAGES_PER_PAGE, signal: ctl.signal })
      .then((page) => {
        setMessages(page.items);
        setEarlier(page.hasMore);
        setLoaded(true);
      })
      .catch((e: unknown) => {
        if (ctl.signal.aborted) return;
        setError(friendlyNetworkError(e, 'Could not load messages.'));
        setLoaded(true);
      });
    return () => ctl.abort();
  }, [agentId, threadId]);

  useEffect(() => {
    if (!loaded) return;
    const refresh = async () => {
      if (document.hidden || refreshing.current) return;
      const { baseUrl, token } = credentials();
      if (!token) return;
      refreshing.current = true;
      try {
        const page = await listThreadMessages(baseUrl, token, agentId, threadId, { limit: MESSAGES_PER_PAGE, after: refreshAfter(messagesRef.current) });
        setMessages((held) => mergeMessages(held, page.items));
        setError(null);
      } catch {
        /* the next tick tries again */
      } finally {
        refreshing.current = false;
      }
    };
    const timer = setInterval(() => void refresh(), REFRESH_MS);
    const onVisible = () => !document.hidden && void refresh();
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [loaded, agentId, threadId]);

  const loadEarlier = async () => {
    const first = messages[0];
    const { baseUrl, token } = credentials();
    if (!first || !token) return;
    setLoadingEarlier(true);
    try {
      const page = await listThreadMessages(baseUrl, token, agentId, threadId, { limit: MESSAGES_PER_PAGE, before: first.createdAt });
      const held = new Set(messagesRef.current.map((m) => m.id));
      const fresh = page.items.filter((m) => !held.has(m.id));
      keepFrom.current = box.current?.scrollHeight ?? null;
      setMessages((list) => mergeMessages(list, fresh));
      setEarlier(page.hasMore && fresh.length > 0);
    } catch (e) {
      setError(friendlyNetworkError(e, 'Could not load earlier messages.'));
    } finally {
      setLoadingEarlier(false);
    }
  };

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (keepFrom.current !== null) {
      el.scrollTop += el.scrollHeight - keepFrom.current;
      keepFrom.current = null;
    } else if (following.current) {
      el.scrollTop = el.scrollHeight;
    }
  }, [messages]);

  /** For the box's scroll events: whether the reader is close enough to the bottom to follow. */
  const onScroll = (el: HTMLElement) => {
    following.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_PX;
  };

  return { messages, loaded, earlier, loadingEarlier, error, setError, loadEarlier, box, onScroll };
}
