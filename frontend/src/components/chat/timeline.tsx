// The chat timeline keeps three jobs apart: `useHistoryPage` fetches and merges the
// service's newest page (paging), `ScrollPanel` follows the end of the list unless the
// user scrolled up (pinning), and `MessagePanel` draws a window of memoised bubbles
// (rendering), so a long history costs only the bubbles on screen and a streamed chunk
// re-renders one bubble.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { fetchMessages } from '@/api/messages';
import { useAuthStore } from '@/stores/authStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { useMessagesStore, type ChatMessage } from '@/stores/messagesStore';
import { MessageBubble } from './MessageBubble';

export const HISTORY_PAGE = 50;
export const SCROLLED_UP_PX = 100;
/** Bubbles drawn at first and added each time the reader reaches the top. */
export const WINDOW_STEP = 60;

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
    fetchMessages(baseUrl, token, projectId, userId, { limit: HISTORY_PAGE })
      .then((page) => {
        if (live && page.messages.length > 0) useMessagesStore.getState().mergeServerMessages(projectId, page.messages);
      })
      .catch((e: unknown) => {
        if (live) console.error('[ChatWindow] failed to load message history:', e);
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

interface ScrollPanelProps {
  /** Changes whenever the end of the list changes (last id, its length, its status, the count). */
  followKey: string;
  onReachTop?: () => void;
  boxRef: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}

export function ScrollPanel({ followKey, onReachTop, boxRef: box, children }: ScrollPanelProps) {
  const scrolledUp = useRef(false);
  const first = useRef(true);

  useEffect(() => {
    if (scrolledUp.current) return;
    const el = box.current;
    if (!el) return;
    // The first fill jumps; later changes glide.
    if (first.current || typeof el.scrollTo !== 'function') el.scrollTop = el.scrollHeight;
    else el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    first.current = false;
  }, [followKey]);

  return (
    <div
      ref={box}
      data-testid="message-list"
      className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden px-4 py-3"
      onScroll={(e) => {
        const el = e.currentTarget;
        scrolledUp.current = distanceFromBottom(el) > SCROLLED_UP_PX;
        if (el.scrollTop < 200 && onReachTop) onReachTop();
      }}
    >
      {children}
    </div>
  );
}

interface MessagePanelProps {
  messages: ChatMessage[];
  shown: number;
  onReply: (m: ChatMessage) => void;
  onCreateTask: (m: ChatMessage) => void;
}

export function MessagePanel({ messages, shown, onReply, onCreateTask }: MessagePanelProps) {
  const start = Math.max(0, messages.length - shown);
  return (
    <div className="space-y-3">
      {messages.slice(start).map((m) => (
        <MessageBubble key={m.id} message={m} onReply={onReply} onCreateTask={onCreateTask} />
      ))}
    </div>
  );
}

/** How many of the newest messages are drawn; grows when the reader reaches the top, keeping the view still. */
export function useRenderWindow(projectId: string, total: number, scroller: () => HTMLElement | null) {
  const [shown, setShown] = useState(WINDOW_STEP);
  const anchor = useRef<{ height: number; top: number } | null>(null);
  useEffect(() => setShown(WINDOW_STEP), [projectId]);
  const grow = useCallback(() => {
    if (shown >= total) return;
    const el = scroller();
    if (el) anchor.current = { height: el.scrollHeight, top: el.scrollTop };
    setShown((n) => n + WINDOW_STEP);
  }, [shown, total, scroller]);
  useLayoutEffect(() => {
    const el = scroller();
    if (el && anchor.current) {
      el.scrollTop = anchor.current.top + (el.scrollHeight - anchor.current.height);
      anchor.current = null;
    }
  }, [shown, scroller]);
  return { shown, grow };
}

export function followKeyOf(messages: readonly ChatMessage[]): string {
  const last = messages[messages.length - 1];
  return last ? `${messages.length}:${last.id}:${last.text.length}:${last.status}` : '0';
}
