// Supervision of the responders: one per hosted agent (the first registration of each
// agent id), all restarted together whenever the session or anything a run depends on
// changes. A restart aborts every loop before any new one starts, so one agent never
// has two loops.
import type { LocalProject } from '@/features/projects';
import { runAgentResponder, type AgentSession, type ResponderDeps } from './loop';

export type HostedAgent = LocalProject & { agentId: string };

export function hostedAgents(projects: LocalProject[]): HostedAgent[] {
  const byId = new Map<string, HostedAgent>();
  for (const p of projects) if (p.agentId && !byId.has(p.agentId)) byId.set(p.agentId, p as HostedAgent);
  return [...byId.values()];
}

/** What a restart is keyed on: the session, and per agent what its runs depend on. */
export function supervisionKey(session: AgentSession | null, projects: LocalProject[]): string {
  if (!session) return '';
  return JSON.stringify([
    session.token,
    session.baseUrl,
    hostedAgents(projects).map((a) => [
      a.agentId,
      a.networkInbound ?? null,
      a.projectDir,
      a.agentProvider,
      a.capability,
      a.customCommand ?? null,
      a.agentInstructions,
    ]),
  ]);
}

/** Per agent id, conversation id → the agent's last session there; for the page's life. */
const sessionMaps = new Map<string, Map<string, string>>();

function sessionsOf(agentId: string): Map<string, string> {
  let map = sessionMaps.get(agentId);
  if (!map) sessionMaps.set(agentId, (map = new Map()));
  return map;
}

/** Starts one responder per hosted agent; the returned function aborts them all. */
export function startResponders(deps: ResponderDeps, session: AgentSession, projects: LocalProject[]): { stop(): void; done: Promise<void> } {
  const ctl = new AbortController();
  const runs = hostedAgents(projects).map((agent) =>
    runAgentResponder(deps, session, agent, sessionsOf(agent.agentId), ctl.signal),
  );
  return { stop: () => ctl.abort(), done: Promise.all(runs).then(() => undefined) };
}
