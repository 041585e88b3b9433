// Keeps each local registration's counterpart at the service in step: registers
// agents, repairs drifted records and sends heartbeats (the per-agent requests are the
// projects feature's agentRecords). Background work: failures are logged with
// "[agentSync]" and never stop the user.
import {
  ensureAgent,
  heartbeat,
  listMyAgents,
  serviceProvider,
  useContactsStore,
  useRegistrationsStore,
  type LocalProject,
  type ServiceAgent,
} from '@/features/projects';
import { useSettingsStore } from '@/features/settings';
import { errorText } from '@/lib/errorText';
import { sameAgentName } from './mentions';
import { logger } from '@/lib/log';

const log = logger('agentSync');

export const SYNC_CONCURRENCY = 4;

const machineName = () => useSettingsStore.getState().settings.machineName;

export function heartbeatAll(): void {
  const ids = new Set(useRegistrationsStore.getState().projects.map((p) => p.agentId).filter((id): id is string => !!id));
  for (const id of ids) heartbeat(id);
}

export type Settled<T> = { ok: true; value: T } | { ok: false; error: unknown };

/** Runs the jobs in order with at most `limit` at a time; results keep the jobs' order. */
export async function runBounded<T>(jobs: ReadonlyArray<() => Promise<T>>, limit = SYNC_CONCURRENCY): Promise<Settled<T>[]> {
  const results: Settled<T>[] = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const i = next++;
      try {
        results[i] = { ok: true, value: await jobs[i]!() };
      } catch (error) {
        results[i] = { ok: false, error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, jobs.length) }, worker));
  return results;
}

const same = (a: string | null | undefined, b: string | null | undefined) => (a ?? '') === (b ?? '');

/** The service agent that a registration stands for, if one can be told apart. */
export function pickCandidate(reg: LocalProject, agents: readonly ServiceAgent[], projectOrgId: string | null): ServiceAgent | undefined {
  const active = agents.filter((a) => a.status === 'active');
  const byId = reg.agentId ? active.find((a) => a.id === reg.agentId) : undefined;
  if (byId) return byId;
  const named = active.filter((a) => sameAgentName(a.name, reg.agentName));
  return (
    named.find((a) => a.assignments?.some((x) => x.projectId === reg.projectId)) ??
    (projectOrgId ? named.find((a) => a.orgId === projectOrgId) : undefined) ??
    (named.length === 1 ? named[0] : undefined)
  );
}

export function hasDrifted(agent: ServiceAgent, reg: LocalProject, machine: string): boolean {
  return (
    !agent.assignments?.some((x) => x.projectId === reg.projectId) ||
    !same(agent.instructions, reg.agentInstructions) ||
    !same(agent.provider, serviceProvider(reg.agentProvider)) ||
    !same(agent.machineName, machine)
  );
}

export async function syncAgents(): Promise<void> {
  const regs = useRegistrationsStore.getState().projects;
  if (!regs.length) return;
  const agents = await listMyAgents();
  if (!agents) return;
  const contacts = useContactsStore.getState().contacts;
  const jobs = regs.map((reg) => async () => {
    const candidate = pickCandidate(reg, agents, contacts[reg.projectId]?.orgId ?? null);
    if (!candidate) {
      const r = await ensureAgent(reg);
      if (!r.ok) throw new Error(r.message);
      return;
    }
    if (candidate.id !== reg.agentId) useRegistrationsStore.getState().setAgentId(reg.projectId, reg.agentName, candidate.id);
    if (hasDrifted(candidate, reg, machineName())) {
      const r = await ensureAgent({ ...reg, agentId: candidate.id });
      if (!r.ok) throw new Error(r.message);
    } else heartbeat(candidate.id);
  });
  const results = await runBounded(jobs);
  results.forEach((r, i) => {
    if (!r.ok) log.warn(`sync of "${regs[i]!.agentName}" failed:`, errorText(r.error));
  });
}
