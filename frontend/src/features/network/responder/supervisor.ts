// Supervision of the responders: one per hosted agent (the first registration of each
// agent id), all restarted together whenever the session or anything a run depends on
// changes. A restart aborts every loop and starts the new ones only once the old ones
// have ended, so one agent never has two loops, nor two key creations under way.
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

export interface RunningResponders {
  /** Aborts them all. */
  stop(): void;
  /** Resolves once every one has ended (never rejects). */
  done: Promise<void>;
}

/**
 * Starts one responder per hosted agent, once `after` (the previous set's `done`) has
 * resolved; stopped before then, it starts none.
 */
export function startResponders(
  deps: ResponderDeps,
  session: AgentSession,
  projects: LocalProject[],
  after: Promise<void> = Promise.resolve(),
): RunningResponders {
  const ctl = new AbortController();
  const agents = hostedAgents(projects);
  const done = after.then(() =>
    ctl.signal.aborted ? undefined : Promise.all(agents.map((agent) => runAgentResponder(deps, session, agent, sessionsOf(agent.agentId), ctl.signal))),
  );
  return { stop: () => ctl.abort(), done: done.then(() => undefined) };
}

/**
 * Follows the session and the registrations: on every change of their supervision key
 * the running set is stopped and a new one started, which waits for the end of every
 * set before it.
 */
export function responderSupervisor(deps: ResponderDeps) {
  let key = '';
  let running: RunningResponders | null = null;
  let ended: Promise<void> = Promise.resolve();
  return {
    update(session: AgentSession | null, projects: LocalProject[]): void {
      const next = supervisionKey(session, projects);
      if (next === key) return;
      key = next;
      running?.stop();
      running = session ? startResponders(deps, session, projects, ended) : null;
      if (running) ended = running.done;
    },
    /** Stops the running set; resolves once every set has ended. */
    stop(): Promise<void> {
      running?.stop();
      running = null;
      key = '';
      return ended;
    },
  };
}
