// The chat timeline keeps three jobs apart: `useHistoryPage` fetches and merges the
// service's newest page (paging), `ScrollPanel` follows the end of the list unless the
// user scrolled up (pinning), and `MessagePanel` draws a window of memoised bubbles
// (rendering), so a long history costs only the bubbles on screen and a streamed chunk
// re-renders one bubble. `Timeline` puts them together for one project and draws the
// bubbles in a background render, so opening a project or a burst of chunks never holds
// up input.
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { fetchMessages } from './messagesApi';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useMessagesStore, type ChatMessage } from './messagesStore';
import { MessageBubble } from './MessageBubble';
import { useArrivalAnnouncement } from './arrivals';
import { logger } from '@/lib/log';

const log = logger('ChatWindow');

export const HISTORY_PAGE = 50;
export const SCROLLED_UP_PX = 100;
/** Bubbles drawn at first and added each time the reader reaches the top. */
export const WINDOW_STEP = 60;
/** The follow key of an empty list. */
const NOTHING_TO_FOLLOW = '0';

/** Fetches the project's newest page on opening and merges it into the stored history. */
export function useHistoryPage(projectId: string): boolean {
  const token = useAuthStore((s) => s.token);
  const userId = useAuthStore((s) => s.userId);
  const baseUrl = useSettingsStore((s) => s.settings.apiBaseUrl);
  const [loading, setLoading] = useState(false);
  useEffect(() => {
    if (!token || !baseUrl || !userId) return;
    let live = true;
    setLoading(true);
    fetchMessages(projectId, userId, { limit: HISTORY_PAGE })
      .then((page) => {
        if (live && page.messages.length > 0) useMessagesStore.getState().mergeServerMessages(projectId, page.messages);
      })
      .catch((e: unknown) => {
        if (live) log.error('failed to load message history:', e);
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
    // The page is fetched when the project changes, not when the token is refreshed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectId]);
  return loading;
}

export function distanceFromBottom(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): number {
  return el.scrollHeight - el.scrollTop - el.clientHeight;
}

/**
 * Whether the reader has left the end of the list: more than 100 pixels from the bottom,
 * reached by moving up. A glide towards the end that content outruns passes through
 * positions far from the bottom too, and must not stop the list from following.
 */
export function readerScrolledUp(wasUp: boolean, previousTop: number, el: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  if (distanceFromBottom(el) <= SCROLLED_UP_PX) return false;
  return wasUp || el.scrollTop < previousTop;
}

interface ScrollPanelProps {
  /** Changes whenever the end of the list changes (last id, its length, its status, the count). */
  followKey: string;
  onReachTop?: () => void;
  boxRef: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}

export function ScrollPanel({ followKey, onReachTop, boxRef: box, children }: ScrollPanelProps) {
  const scrolledUp = useRef(false);
  const lastTop = useRef(0);
  const first = useRef(true);

  useEffect(() => {
    if (scrolledUp.current) return;
    const el = box.current;
    if (!el) return;
    // The first fill jumps; later changes glide.
    if (first.current || typeof el.scrollTo !== 'function') el.scrollTop = el.scrollHeight;
    else el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    if (followKey !== NOTHING_TO_FOLLOW) first.current = false;
  }, [followKey, box]);

  return (
    <div
      ref={box}
      data-testid="message-list"
      // A scrolling region the keyboard can reach (and scroll with the arrow keys).
      role="region"
      aria-label="Messages"
      tabIndex={0}
      className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden px-4 py-3"
      onScroll={(e) => {
        const el = e.currentTarget;
        scrolledUp.current = readerScrolledUp(scrolledUp.current, lastTop.current, el);
        lastTop.current = el.scrollTop;
        if (el.scrollTop < 200 && onReachTop) onReachTop();
      }}
    >
      {children}
    </div>
  );
}

interface MessagePanelProps {
  messages: ChatMessage[];
  /** Index of the oldest message drawn. */
  start: number;
  onReply: (m: ChatMessage) => void;
  onCreateTask: (m: ChatMessage) => void;
}

export function MessagePanel({ messages, start, onReply, onCreateTask }: MessagePanelProps) {
  return (
    <div className="space-y-3">
      {messages.slice(start).map((m) => (
        <MessageBubble key={m.id} message={m} onReply={onReply} onCreateTask={onCreateTask} />
      ))}
    </div>
  );
}

function indexOfId(messages: readonly ChatMessage[], id: string): number {
  // The oldest drawn message is near the end of a long history.
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]!.id === id) return i;
  return -1;
}

/**
 * Which messages are drawn: from the oldest drawn one to the end. That message is held by
 * id, so new messages add to the window at the bottom and a merged page never shifts it;
 * reaching the top adds older ones while keeping the view still.
 */
export function useRenderWindow(messages: readonly ChatMessage[], scroller: () => HTMLElement | null) {
  const [firstId, setFirstId] = useState<string | null>(null);
  const held = firstId === null ? -1 : indexOfId(messages, firstId);
  // At least a window's worth is drawn: messages merged in above the held one (a page that
  // arrives later) are drawn at once while the window is short, and can be scrolled to
  // once it is full; a short list never hides any.
  const fill = Math.max(0, messages.length - WINDOW_STEP);
  const start = held >= 0 ? Math.min(held, fill) : fill;
  const startId = messages[start]?.id ?? null;
  const anchor = useRef<{ height: number; top: number } | null>(null);

  useEffect(() => {
    if (startId !== firstId) setFirstId(startId);
  }, [startId, firstId]);

  const grow = useCallback(() => {
    if (start === 0) return;
    const el = scroller();
    if (el) anchor.current = { height: el.scrollHeight, top: el.scrollTop };
    setFirstId(messages[Math.max(0, start - WINDOW_STEP)]!.id);
  }, [start, messages, scroller]);

  useLayoutEffect(() => {
    const el = scroller();
    if (el && anchor.current) {
      el.scrollTop = anchor.current.top + (el.scrollHeight - anchor.current.height);
      anchor.current = null;
    }
  }, [start, scroller]);
  return { start, grow };
}

export function followKeyOf(messages: readonly ChatMessage[]): string {
  const last = messages[messages.length - 1];
  return last ? `${messages.length}:${last.id}:${last.text?.length ?? 0}:${last.status}` : NOTHING_TO_FOLLOW;
}

const NOTHING_DRAWN: ChatMessage[] = [];

interface TimelineProps {
  /** The project's messages as they stand; give the element `key={projectId}`. */
  messages: ChatMessage[];
  /** Shown above the bubbles while the history page loads. */
  loading: boolean;
  /** Shown instead of the bubbles when the project has no messages. */
  empty: ReactNode;
  /** Shown below the bubbles (the approval cards). */
  footer: ReactNode;
  onReply: (m: ChatMessage) => void;
  onCreateTask: (m: ChatMessage) => void;
}

export function Timeline({ messages, loading, empty, footer, onReply, onCreateTask }: TimelineProps) {
  const box = useRef<HTMLDivElement>(null);
  // The first render has no bubbles; they follow in a render React may interrupt.
  const drawn = useDeferredValue(messages, NOTHING_DRAWN);
  const { start, grow } = useRenderWindow(drawn, useCallback(() => box.current, []));
  const arrival = useArrivalAnnouncement(messages, loading);
  return (
    <>
    <div className="sr-only" aria-live="polite" aria-atomic="true" data-testid="message-announcer">
      {arrival}
    </div>
    <ScrollPanel followKey={followKeyOf(drawn)} boxRef={box} onReachTop={grow}>
      {loading && <p className="py-2 text-center text-xs text-muted-foreground">Loading history...</p>}
      {messages.length === 0 && !loading ? empty : <MessagePanel messages={drawn} start={start} onReply={onReply} onCreateTask={onCreateTask} />}
      <div className="mt-3">{footer}</div>
    </ScrollPanel>
    </>
  );
}
