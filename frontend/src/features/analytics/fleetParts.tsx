// The operations console's agent fleet: every agent of the organisation, whether it is
// online and where it is live, or why it is suspended.
import { WEB_ORIGIN } from '@/platform/config';
import { cn } from '@/ui/cn';
import { fleetProjectsLine, liveProjectsOf, type FleetAgent } from './rules';
import { card } from './palette';
import { initialOf } from '@/lib/initial';

const siteHost = (() => {
  try {
    return new URL(WEB_ORIGIN).host;
  } catch {
    return WEB_ORIGIN;
  }
})();

function AgentCard({ agent, live }: { agent: FleetAgent; live: readonly unknown[] }) {
  const projects = liveProjectsOf(agent, live);
  const suspended = agent.status === 'suspended';
  return (
    // Cards out of view skip layout: a fleet of hundreds would otherwise be laid out again at each chart's measurement.
    <li className={cn(card, 'flex items-center gap-3 p-3 [contain-intrinsic-size:auto_62px] [content-visibility:auto]')} data-testid="fleet-agent">
      <div className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-muted font-semibold">
        {initialOf(agent.name) || '?'}
        <span
          className={cn(
            'absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-card',
            agent.isOnline ? 'animate-pulse bg-emerald-500' : 'bg-muted-foreground/50',
          )}
        />
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="truncate font-medium">{agent.name}</span>
          {agent.provider && <span className="rounded bg-muted px-1.5 text-[11px]">{agent.provider}</span>}
          {agent.machineName && <span className="rounded bg-muted px-1.5 text-[11px]">{agent.machineName}</span>}
        </div>
        <div className="truncate text-xs text-muted-foreground">{fleetProjectsLine(projects, agent.assignments.length)}</div>
      </div>
      <div className="flex flex-col items-end gap-1 text-xs">
        {suspended ? (
          <span
            className="text-destructive"
            title={`Suspended by Vostrel: its keys don't work and it is hidden from the directory. Appeal at ${siteHost}/report.`}
          >
            Suspended by Vostrel
          </span>
        ) : agent.isOnline ? (
          <span className="text-emerald-500">Online</span>
        ) : (
          <span className="text-muted-foreground">Offline</span>
        )}
        {agent.kind && <span className="rounded bg-muted px-1.5 text-[11px]">{agent.kind}</span>}
      </div>
    </li>
  );
}

export function AgentFleet({ agents, live, loading }: { agents: FleetAgent[]; live: readonly unknown[]; loading: boolean }) {
  // A suspended agent shows "Suspended by Vostrel", not "Online", whatever its connection says.
  const online = agents.filter((a) => a.isOnline && a.status !== 'suspended').length;
  return (
    <section className="space-y-2" data-testid="agent-fleet">
      <div className="flex items-baseline justify-between">
        <h3 className="text-sm font-medium">Agent Fleet</h3>
        {agents.length > 0 && (
          <span className="text-xs text-muted-foreground">
            {online} of {agents.length} online
          </span>
        )}
      </div>
      {loading ? (
        <p className="text-sm text-muted-foreground">Loading agents...</p>
      ) : agents.length === 0 ? (
        <p className="text-sm text-muted-foreground">No agents registered. Register a project on a desktop machine to start an agent.</p>
      ) : (
        <ul className="grid gap-2 md:grid-cols-2">
          {agents.map((a, i) => (
            <AgentCard key={a.id || i} agent={a} live={live} />
          ))}
        </ul>
      )}
    </section>
  );
}
