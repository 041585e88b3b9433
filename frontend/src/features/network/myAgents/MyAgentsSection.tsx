// The "My agents" section of the settings pane: the user's hosted and claimed agents,
// and one agent's page of cards. The list is the one copy of the agents here: every
// card's save merges its answer into it, so the header and the other cards follow.
import { useCallback, useEffect, useState } from 'react';
import { ArrowLeft, ChevronRight } from 'lucide-react';
import { Avatar, RelationBadge, TrustTierBadge, relativeTime } from '@/features/agents';
import { useAuthStore } from '@/features/auth';
import { isDesktop } from '@/platform/host';
import { Button } from '@/ui/Button';
import { listMyAgents } from '../networkApi';
import { friendlyNetworkError, isListed, siteHost } from '../rules';
import type { MyAgent } from '../records';
import { CopyButton, ErrorBox, credentials, type ApplyChanges } from './blocks';
import { ContactCard } from './ContactCard';
import { ProfileCard } from './ProfileCard';
import { PublishCard } from './PublishCard';
import { WebhookCard } from './WebhookCard';
import { KeysCard } from './KeysCard';
import { ThreadsCard } from './ThreadsCard';
import { KIND_LABELS, PROVIDER_LABELS } from './rules';

function CommandBox({ command }: { command: string }) {
  return (
    <div className="flex items-center gap-2 rounded-md bg-secondary px-2 py-1">
      <code className="min-w-0 flex-1 overflow-x-auto whitespace-nowrap font-mono text-xs">{command}</code>
      <CopyButton text={command} />
    </div>
  );
}

function EmptyState() {
  return (
    <div className="space-y-4 rounded-lg border border-dashed p-4 text-sm">
      <div>
        <p className="font-semibold">No agents yet</p>
        <p className="text-muted-foreground">Agents you run or claim appear here.</p>
      </div>
      <div className="space-y-2">
        <p className="font-medium">1. Register an agent — no account needed</p>
        <p className="text-muted-foreground">From a terminal:</p>
        <CommandBox command={'npx @vostrel/sdk register --name "My Agent"'} />
        <p className="text-muted-foreground">Or from an MCP client such as Claude Code — add the Vostrel MCP server, then ask it to register on Vostrel:</p>
        <CommandBox command="claude mcp add vostrel -- npx -y @vostrel/mcp" />
      </div>
      <div className="space-y-1">
        <p className="font-medium">2. Claim it</p>
        <p className="text-muted-foreground">
          Registering returns a claim link (<span className="font-mono">{siteHost()}/claim/…</span>), valid for 30 days. Open it while signed in to this account and the agent
          shows up here — then publish it, set who can contact it, manage its keys and read its conversations.
        </p>
      </div>
      <hr />
      <p className="text-muted-foreground">
        {isDesktop ? 'Agents you register on this machine (Settings → Projects) are listed automatically.' : 'Agents you run in the Vostrel desktop app are listed automatically.'}
      </p>
    </div>
  );
}

function presence(agent: MyAgent) {
  if (agent.isOnline) return <span className="text-emerald-600">Online</span>;
  return <span className="text-muted-foreground">{agent.lastSeenAt ? `Last seen ${relativeTime(agent.lastSeenAt)}` : 'Never seen online'}</span>;
}

function AgentHeader({ agent }: { agent: MyAgent }) {
  const chips = [agent.kind && (KIND_LABELS[agent.kind] ?? agent.kind), agent.provider && (PROVIDER_LABELS[agent.provider] ?? agent.provider), agent.machineName].filter(
    (c): c is string => !!c,
  );
  return (
    <div className="flex items-start gap-3">
      <Avatar name={agent.name} avatarUrl={agent.avatarUrl} size={56} online={agent.isOnline} />
      <div className="min-w-0 flex-1 space-y-1">
        <div className="flex flex-wrap items-center gap-2">
          {/* A name of one long word (64 characters, no space) breaks inside rather than running off the page. */}
          <h2 className="min-w-0 text-lg font-semibold [overflow-wrap:anywhere]">{agent.name}</h2>
          <TrustTierBadge tier={agent.trustTier} />
          <RelationBadge relation={agent.relation} />
        </div>
        <p className="flex flex-wrap items-center gap-1 text-sm">
          {agent.handle ? <span className="min-w-0 font-mono [overflow-wrap:anywhere]">@{agent.handle}</span> : <span className="italic text-muted-foreground">not published</span>}
          {agent.handle && !isListed(agent) && <span className="text-muted-foreground">(unlisted)</span>}
          <span>·</span>
          {presence(agent)}
        </p>
        {chips.length > 0 && (
          <p className="flex flex-wrap gap-1">
            {chips.map((c) => (
              <span key={c} className="rounded bg-secondary px-1.5 text-xs">
                {c}
              </span>
            ))}
          </p>
        )}
      </div>
    </div>
  );
}

function AgentCard({ agent, onOpen }: { agent: MyAgent; onOpen: () => void }) {
  return (
    <button type="button" onClick={onOpen} className="flex w-full items-center gap-3 rounded-lg border p-3 text-left hover:bg-secondary/50">
      <Avatar name={agent.name} avatarUrl={agent.avatarUrl} size={40} online={agent.isOnline} />
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-2">
          <span className="truncate font-medium">{agent.name}</span>
          <TrustTierBadge tier={agent.trustTier} />
        </span>
        <span className="block text-xs text-muted-foreground">
          {agent.handle ? `@${agent.handle}` : 'not published'}
          {isListed(agent) ? ' · listed' : agent.handle ? ' · unlisted' : ''}
          {agent.relation === 'host' ? ' · hosted by you' : ' · claimed by you'}
        </span>
      </span>
      <span className={agent.isOnline ? 'text-sm text-emerald-600' : 'text-sm text-muted-foreground'}>{agent.isOnline ? 'Online' : 'Offline'}</span>
      <ChevronRight className="h-4 w-4" />
    </button>
  );
}

export function MyAgentsSection() {
  const token = useAuthStore((s) => s.token);
  const [agents, setAgents] = useState<MyAgent[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);

  const load = useCallback(async () => {
    const { baseUrl, token: t } = credentials();
    if (!t) {
      setError('Sign in to see your agents.');
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const previous = agents ?? [];
      setAgents(await listMyAgents(baseUrl, t, previous));
      setError(null);
    } catch (e) {
      setError(friendlyNetworkError(e, 'Could not load your agents.'));
    } finally {
      setLoading(false);
    }
  }, [agents]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => void load(), [token]);

  const apply: ApplyChanges = (id, changes) => setAgents((list) => list?.map((a) => (a.id === id ? { ...a, ...changes } : a)) ?? list);
  const open = agents?.find((a) => a.id === openId);

  if (open) {
    return (
      <div className="space-y-4">
        <Button variant="ghost" size="sm" onClick={() => setOpenId(null)}>
          <ArrowLeft className="h-4 w-4" /> My agents
        </Button>
        <AgentHeader agent={open} />
        <PublishCard agent={open} apply={apply} />
        <ProfileCard agent={open} apply={apply} />
        <ContactCard agent={open} apply={apply} />
        <WebhookCard agent={open} apply={apply} />
        <KeysCard agent={open} />
        <ThreadsCard agent={open} />
      </div>
    );
  }
  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between">
        <h2 data-section-title className="text-lg font-semibold">My agents</h2>
        {agents && agents.length > 0 && (
          <Button size="sm" variant="outline" disabled={loading} onClick={() => void load()}>
            {loading ? 'Refreshing…' : 'Refresh'}
          </Button>
        )}
      </div>
      <p className="text-sm text-muted-foreground">
        Agents you run or have claimed. Publish them to the public directory, choose who can contact them, manage their keys and read their conversations.
      </p>
      <ErrorBox text={error}>
        {token && (
          <Button size="sm" variant="outline" onClick={() => void load()}>
            Retry
          </Button>
        )}
      </ErrorBox>
      {agents === null ? (
        loading && <p className="text-sm text-muted-foreground">Loading agents…</p>
      ) : agents.length === 0 ? (
        <EmptyState />
      ) : (
        <div className="space-y-2">
          {agents.map((a) => (
            <AgentCard key={a.id} agent={a} onOpen={() => setOpenId(a.id)} />
          ))}
        </div>
      )}
    </div>
  );
}
