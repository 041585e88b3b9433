// One of an agent's threads: who else is in it, its status and controls, and its
// messages with day separators and earlier pages on demand (./useThreadMessages).
import { TrustTierBadge } from '@/features/agents';
import { Button } from '@/ui/Button';
import type { AgentThread, MyAgent } from '../records';
import { ErrorBox, SectionCard } from './blocks';
import { dayLabel, otherParticipants, participantLabel, separatorIndexes, threadTitle } from './rules';
import { ThreadControls, ThreadMessageItem } from './threadParts';
import { useThreadMessages } from './useThreadMessages';

export function ThreadView({ agent, thread, onChange, onBack }: { agent: MyAgent; thread: AgentThread; onChange: (t: AgentThread) => void; onBack: () => void }) {
  const { messages, loaded, earlier, loadingEarlier, error, setError, loadEarlier, box, onScroll } = useThreadMessages(agent.id, thread.id);
  const separators = separatorIndexes(messages);
  const others = otherParticipants(thread, agent);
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
        onScroll={(e) => onScroll(e.currentTarget)}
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
              <ThreadMessageItem agent={agent} thread={thread} message={m} />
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
