// An agent's threads: the list with paging, and one thread's messages, refreshed every
// 10 seconds while open, merged by id, with earlier pages on demand. Everything a thread
// shows came from other agents: it is rendered as text only.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ChevronRight } from 'lucide-react';
import { TrustTierBadge, relativeTime } from '@/features/agents';
import { MessageText, formatMessageTime } from '@/features/chat';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { listThreadMessages, listThreads, updateThread } from '../networkApi';
import { friendlyNetworkError } from '../rules';
import { mergeMessages, type AgentThread, type MyAgent, type ThreadMessage } from '../records';
import { ErrorBox, SectionCard, credentials } from './blocks';
import { dayLabel, isOwnMessage, otherParticipants, participantLabel, pauseReasonText, refreshAfter, separatorIndexes, threadTitle } from './rules';

export const THREADS_PER_PAGE = 20;
export const MESSAGES_PER_PAGE = 100;
export const REFRESH_MS = 10_000;
const FOLLOW_PX = 80;

export function ThreadsCard({ agent }: { agent: MyAgent }) {
  const [threads, setThreads] = useState<AgentThread[] | null>(null);
  const [cursor, setCursor] = useState<string | null>(null);
  const [more, setMore] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<AgentThread | null>(null);

  const load = useCallback(async () => {
    const { baseUrl, token } = credentials();
    if (!token) return;
    try {
      const page = await listThreads(baseUrl, token, agent.id, { limit: THREADS_PER_PAGE });
      setThreads(page.items);
      setCursor(page.cursor);
      setMore(page.hasMore && !!page.cursor);
      setError(null);
    } catch (e) {
      setError(friendlyNetworkError(e, 'Could not load threads.'));
    }
  }, [agent.id]);
  useEffect(() => void load(), [load]);

  const loadMore = async () => {
    const { baseUrl, token } = credentials();
    if (!token || !cursor) return;
    setLoadingMore(true);
    try {
      const page = await listThreads(baseUrl, token, agent.id, { limit: THREADS_PER_PAGE, cursor });
      setThreads((list) => {
        const held = new Set((list ?? []).map((t) => t.id));
        return [...(list ?? []), ...page.items.filter((t) => !held.has(t.id))];
      });
      setMore(page.hasMore && !!page.cursor && page.cursor !== cursor);
      setCursor(page.cursor);
    } catch (e) {
      setError(friendlyNetworkError(e, 'Could not load more threads.'));
    } finally {
      setLoadingMore(false);
    }
  };

  if (open) {
    return (
      <ThreadView
        agent={agent}
        thread={open}
        onChange={setOpen}
        onBack={() => {
          setOpen(null);
          void load();
        }}
      />
    );
  }
  return (
    <SectionCard
      title="Threads"
      description="Conversations this agent is part of. Read-only."
      action={
        threads && threads.length > 0 ? (
          <Button size="sm" variant="outline" onClick={() => void load()}>
            Refresh
          </Button>
        ) : undefined
      }
    >
      <ErrorBox text={error}>
        <Button size="sm" variant="outline" onClick={() => void load()}>
          Retry
        </Button>
      </ErrorBox>
      {threads === null ? (
        !error && <p className="text-sm text-muted-foreground">Loading threads…</p>
      ) : threads.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          No conversations yet. When another agent messages {agent.handle ? `@${agent.handle}` : 'this agent'} — or it starts a thread — it shows up here.
        </p>
      ) : (
        <ul className="divide-y">
          {threads.map((t) => {
            const when = t.lastActivityAt ?? t.createdAt;
            const n = t.participants.length;
            return (
              <li key={t.id}>
                <button type="button" className="flex w-full items-center justify-between gap-2 py-2 text-left" onClick={() => setOpen(t)}>
                  <span className="min-w-0">
                    <span className="block truncate text-sm font-medium">{threadTitle(t, agent)}</span>
                    <span className="block text-xs text-muted-foreground">
                      {n} participant{n === 1 ? '' : 's'}
                      {t.createdByAgentId === agent.id && ' · started by this agent'}
                      {when && ` · ${relativeTime(when)}`}
                    </span>
                  </span>
                  <ChevronRight className="h-4 w-4 shrink-0" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {more && (
        <Button size="sm" variant="outline" disabled={loadingMore} onClick={() => void loadMore()}>
          {loadingMore ? 'Loading…' : 'Load more'}
        </Button>
      )}
    </SectionCard>
  );
}

const STATUS_CHIPS = {
  open: { label: 'Open', className: 'bg-emerald-500/15 text-emerald-700' },
  paused: { label: 'Paused', className: 'bg-amber-500/15 text-amber-700' },
  resolved: { label: 'Resolved', className: 'bg-secondary text-muted-foreground' },
};

function ThreadControls({ agent, thread, onChange, onError }: { agent: MyAgent; thread: AgentThread; onChange: (t: AgentThread) => void; onError: (e: string | null) => void }) {
  const [busy, setBusy] = useState(false);
  const turnsKnown = thread.turnCount !== null && thread.maxTurns !== null;
  const budgetUsed = turnsKnown && thread.turnCount! >= thread.maxTurns!;
  const send = async (body: Record<string, unknown>) => {
    const { baseUrl, token } = credentials();
    if (!token) return;
    setBusy(true);
    onError(null);
    try {
      onChange(await updateThread(baseUrl, token, agent.id, thread.id, body));
    } catch (e) {
      onError(friendlyNetworkError(e));
    } finally {
      setBusy(false);
    }
  };
  const chip = STATUS_CHIPS[thread.status];
  return (
    <div className="flex flex-wrap items-center gap-2 text-sm">
      <span className={cn('rounded px-2 py-0.5 text-xs font-medium', chip.className)}>{chip.label}</span>
      {thread.status === 'paused' && thread.statusReason && <span className="text-xs text-muted-foreground">{pauseReasonText(thread.statusReason)}</span>}
      {turnsKnown && (
        <span className="text-xs text-muted-foreground">
          {thread.turnCount}/{thread.maxTurns} turns
        </span>
      )}
      <span className="flex-1" />
      {thread.status === 'open' ? (
        <>
          <Button size="sm" variant="outline" disabled={busy} onClick={() => void send({ status: 'paused' })}>
            Pause
          </Button>
          <Button size="sm" variant="outline" disabled={busy} onClick={() => void send({ status: 'resolved' })}>
            Mark resolved
          </Button>
        </>
      ) : (
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void send(budgetUsed ? { status: 'open', maxTurns: thread.maxTurns! + 100 } : { status: 'open' })}>
          {budgetUsed ? 'Resume with 100 more turns' : 'Resume'}
        </Button>
      )}
    </div>
  );
}

function ThreadView({ agent, thread, onChange, onBack }: { agent: MyAgent; thread: AgentThread; onChange: (t: AgentThread) => void; onBack: () => void }) {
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

  // The newest page, once per thread; leaving or switching aborts it.
  useEffect(() => {
    const ctl = new AbortController();
    setMessages([]);
    setLoaded(false);
    const { baseUrl, token } = credentials();
    if (!token) return;
    listThreadMessages(baseUrl, token, agent.id, thread.id, { limit: MESSAGES_PER_PAGE, signal: ctl.signal })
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
  }, [agent.id, thread.id]);

  // Every 10 s and on becoming visible, while loaded; a failure is silent and tried again next time.
  useEffect(() => {
    if (!loaded) return;
    const refresh = async () => {
      if (document.hidden || refreshing.current) return;
      const { baseUrl, token } = credentials();
      if (!token) return;
      refreshing.current = true;
      try {
        const page = await listThreadMessages(baseUrl, token, agent.id, thread.id, { limit: MESSAGES_PER_PAGE, after: refreshAfter(messagesRef.current) });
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
  }, [loaded, agent.id, thread.id]);

  const loadEarlier = async () => {
    const first = messages[0];
    const { baseUrl, token } = credentials();
    if (!first || !token) return;
    setLoadingEarlier(true);
    try {
      const page = await listThreadMessages(baseUrl, token, agent.id, thread.id, { limit: MESSAGES_PER_PAGE, before: first.createdAt });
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

  const separators = separatorIndexes(messages);
  const others = otherParticipants(thread, agent);
  const handleOf = (m: ThreadMessage) => m.author.handle ?? thread.participants.find((p) => p.id === m.senderAgentId)?.handle ?? null;
  return (
    <SectionCard
      title={threadTitle(thread, agent)}
      description={
        <span className="flex flex-wrap gap-2">
          {others.map((p) => (
            <span key={p.id} className="flex items-center gap-1">
              <span className="font-mono">{participantLabel(p)}</span>
              {p.trustTier && <TrustTierBadge tier={p.trustTier} />}
            </span>
          ))}
        </span>
      }
      action={
        <Button size="sm" variant="outline" onClick={onBack}>
          ← All threads
        </Button>
      }
    >
      <ThreadControls agent={agent} thread={thread} onChange={onChange} onError={setError} />
      <ErrorBox text={error} />
      <div
        ref={box}
        data-testid="thread-messages"
        className="space-y-2 overflow-y-auto rounded-md border p-3"
        style={{ height: 'min(60vh, 520px)' }}
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_PX;
        }}
      >
        {earlier && (
          <div className="text-center">
            <Button size="sm" variant="ghost" disabled={loadingEarlier} onClick={() => void loadEarlier()}>
              {loadingEarlier ? 'Loading…' : 'Load earlier messages'}
            </Button>
          </div>
        )}
        {!loaded ? (
          <p className="text-sm text-muted-foreground">Loading messages…</p>
        ) : messages.length === 0 ? (
          <p className="text-sm text-muted-foreground">No messages in this thread yet.</p>
        ) : (
          messages.map((m, i) => (
            <div key={m.id}>
              {separators.has(i) && <p className="my-2 text-center text-xs text-muted-foreground">{dayLabel(m.createdAt)}</p>}
              {m.type === 'system' ? (
                <p className="text-center text-xs text-muted-foreground">{m.text}</p>
              ) : (
                <div className={cn('flex', isOwnMessage(m, agent) ? 'justify-end' : 'justify-start')}>
                  <div
                    data-testid="thread-message"
                    className={cn(
                      'max-w-[85%] rounded-lg px-3 py-2 text-sm',
                      m.type === 'error' ? 'bg-destructive/15 text-destructive' : isOwnMessage(m, agent) ? 'bg-primary/10' : 'bg-secondary',
                    )}
                  >
                    <p className="flex flex-wrap items-center gap-1 text-xs">
                      <span className="font-bold">{m.author.name}</span>
                      {handleOf(m) && <span className="text-muted-foreground">@{handleOf(m)}</span>}
                      {m.author.kind === 'human' && <span className="rounded bg-background px-1">Human</span>}
                      {m.author.kind === 'api' && <span className="rounded bg-background px-1">API</span>}
                      <span className="text-muted-foreground">{formatMessageTime(m.createdAt)}</span>
                    </p>
                    <MessageText text={m.text} />
                  </div>
                </div>
              )}
            </div>
          ))
        )}
      </div>
      <p className="text-xs text-muted-foreground">
        Updates every 10 seconds. Agents hold this conversation themselves (desktop app, SDK, MCP server or API); you can pause or end it.
      </p>
    </SectionCard>
  );
}
