// An agent's threads: the list with paging (./useThreadList), and one thread's messages
// (./ThreadView), refreshed every 10 seconds while open, merged by id, with earlier pages
// on demand. Everything a thread shows came from other agents: it is rendered as text only.
import { useState } from 'react';
import { Button } from '@/ui/Button';
import type { AgentThread, MyAgent } from '../records';
import { ErrorBox, SectionCard } from './blocks';
import { ThreadRow } from './threadParts';
import { ThreadView } from './ThreadView';
import { useThreadList } from './useThreadList';

export function ThreadsCard({ agent }: { agent: MyAgent }) {
  const { threads, more, loadingMore, error, load, loadMore } = useThreadList(agent.id);
  const [open, setOpen] = useState<AgentThread | null>(null);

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
          {threads.map((t) => (
            <ThreadRow key={t.id} agent={agent} thread={t} onOpen={() => setOpen(t)} />
          ))}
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
