// The pieces of the threads card: a row of the thread list, a thread's status line with
// its controls (pause, resolve, resume with more turns), and one message of a thread,
// rendered as text only (it came from other agents).
import { useState } from 'react';
import { ChevronRight } from 'lucide-react';
import { relativeTime } from '@/features/agents';
import { MessageText, formatMessageTime } from '@/features/chat';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { updateThread } from '../networkApi';
import { friendlyNetworkError } from '../rules';
import type { AgentThread, MyAgent, ThreadMessage } from '../records';
import { credentials } from './blocks';
import { isOwnMessage, pauseReasonText, threadTitle } from './rules';

export function ThreadRow({ agent, thread: t, onOpen }: { agent: MyAgent; thread: AgentThread; onOpen: () => void }) {
  const when = t.lastActivityAt ?? t.createdAt;
  const n = t.participants.length;
  return (
    <li>
      <button type="button" className="flex w-full items-center justify-between gap-2 py-2 text-left" onClick={onOpen}>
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
}

const STATUS_CHIPS = {
  open: { label: 'Open', className: 'bg-emerald-500/15 text-emerald-700' },
  paused: { label: 'Paused', className: 'bg-amber-500/15 text-amber-700' },
  resolved: { label: 'Resolved', className: 'bg-secondary text-muted-foreground' },
};

export function ThreadControls({ agent, thread, onChange, onError }: { agent: MyAgent; thread: AgentThread; onChange: (t: AgentThread) => void; onError: (e: string | null) => void }) {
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

export function ThreadMessageItem({ agent, thread, message: m }: { agent: MyAgent; thread: AgentThread; message: ThreadMessage }) {
  const handle = m.author.handle ?? thread.participants.find((p) => p.id === m.senderAgentId)?.handle ?? null;
  return m.type === 'system' ? (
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
          {handle && <span className="text-muted-foreground">@{handle}</span>}
          {m.author.kind === 'human' && <span className="rounded bg-background px-1">Human</span>}
          {m.author.kind === 'api' && <span className="rounded bg-background px-1">API</span>}
          <span className="text-muted-foreground">{formatMessageTime(m.createdAt)}</span>
        </p>
        <MessageText text={m.text} />
      </div>
    </div>
  );
}
