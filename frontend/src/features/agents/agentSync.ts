// Keeps each local registration's counterpart at the service in step: registers
// agents, repairs drifted records, removes unused assignments and agents, and sends
// heartbeats. Background work: failures are logged with "[agentSync]" and never stop the user.
import { currentSession, errorDetail, path, service, serviceErrorOf, unwrap } from '@/lib/http';
import { useContactsStore } from '@/features/projects';
import { useRegistrationsStore, type LocalProject } from './registrationsStore';
import { useSettingsStore } from '@/features/settings';
import { errorText } from '@/lib/errorText';
import { sameAgentName } from './mentions';
import { logger } from '@/lib/log';

const log = logger('agentSync');

export const SYNC_CONCURRENCY = 4;
export const NOT_REGISTERED_YET_TEXT = 'Agent not registered yet — will retry on next start.';

const SERVICE_PROVIDERS = new Set(['claude', 'codex', 'gemini', 'openai', 'google', 'openclaw', 'custom']);

export function serviceProvider(provider: string | undefined): string {
  return provider && SERVICE_PROVIDERS.has(provider) ? provider : 'custom';
}

export interface ServiceAgent {
  id: string;
  name: string;
  status?: string;
  assignments?: Array<{ projectId: string }>;
  orgId?: string | null;
  instructions?: string | null;
  provider?: string | null;
  machineName?: string | null;
}

export type EnsureResult =
  | { ok: true; agentId: string }
  | { ok: false; status?: number; code?: string; message: string };

const machineName = () => useSettingsStore.getState().settings.machineName;

export async function listMyAgents(): Promise<ServiceAgent[] | null> {
  if (!currentSession()) return null;
  try {
    const res = await service.send('/api/me/agents');
    if (!res.ok) return null;
    const data = unwrap<unknown>(res.json);
    return Array.isArray(data) ? (data as ServiceAgent[]) : [];
  } catch {
    return null;
  }
}

export function heartbeat(agentId: string): void {
  if (!currentSession()) return;
  service.send(path`/api/agents/${agentId}/heartbeat`, { method: 'POST' }).then(
    (res) => {
      if (!res.ok) log.warn(`heartbeat ${agentId} failed: ${res.status}`);
    },
    (e: unknown) => log.warn('heartbeat failed:', errorText(e)),
  );
}

export function heartbeatAll(): void {
  const ids = new Set(useRegistrationsStore.getState().projects.map((p) => p.agentId).filter((id): id is string => !!id));
  for (const id of ids) heartbeat(id);
}

export async function ensureAgent(reg: LocalProject): Promise<EnsureResult> {
  if (!currentSession()) return { ok: false, message: 'Not signed in to the server' };
  const machine = machineName();
  let res;
  try {
    res = await service.send('/api/me/agents', {
      method: 'POST',
      body: {
        name: reg.agentName,
        ...(reg.agentInstructions ? { instructions: reg.agentInstructions } : {}),
        provider: serviceProvider(reg.agentProvider),
        kind: 'desktop',
        ...(machine ? { machineName: machine } : {}),
        projectId: reg.projectId,
      },
    });
  } catch (e) {
    log.warn('ensureAgent failed:', errorText(e));
    return { ok: false, message: errorText(e) };
  }
  if (!res.ok) {
    const err = serviceErrorOf(res.json);
    const message = errorDetail(res.status, res.text, res.json);
    log.error(`ensureAgent "${reg.agentName}" failed: ${res.status} ${err.code ?? ''} ${message}`);
    return { ok: false, status: res.status, ...(err.code ? { code: err.code } : {}), message };
  }
  const id = (unwrap<{ id?: unknown } | null>(res.json) ?? {}).id;
  if (typeof id !== 'string' || !id) return { ok: false, message: 'Server returned no agent id' };

  service.send(path`/api/me/agents/${id}/host-config`, {
    method: 'PUT',
    body: {
      ...(machine ? { machineName: machine } : {}),
      capability: reg.capability,
      ...(reg.customCommand ? { customCommand: reg.customCommand } : {}),
    },
  }).then(
    (r) => {
      if (!r.ok) log.warn(`host-config for "${reg.agentName}" failed: ${r.status}`);
    },
    (e: unknown) => log.warn('host-config failed:', errorText(e)),
  );
  if (id !== reg.agentId) useRegistrationsStore.getState().setAgentId(reg.projectId, reg.agentName, id);
  heartbeat(id);
  return { ok: true, agentId: id };
}

export async function removeAssignment(agentId: string, projectId: string): Promise<void> {
  if (!currentSession()) return;
  try {
    const res = await service.send(`${path`/api/me/agents/${agentId}/assignments`}?${new URLSearchParams({ projectId })}`,
      { method: 'DELETE' },
    );
    if (!res.ok && res.status !== 404) {
      log.warn(`removeAssignment ${agentId}/${projectId} failed: ${res.status}`);
    }
  } catch (e) {
    log.warn('removeAssignment failed:', errorText(e));
  }
}

/** Retires an agent that no registration uses and that serves no project any more. */
export async function revokeIfUnused(agentId: string): Promise<void> {
  if (useRegistrationsStore.getState().projects.some((p) => p.agentId === agentId)) return;
  const agents = await listMyAgents();
  const agent = agents?.find((a) => a.id === agentId);
  if (!agent || agent.status !== 'active' || (agent.assignments?.length ?? 0) > 0) return;
  if (!currentSession()) return;
  try {
    const res = await service.send(path`/api/me/agents/${agentId}`, { method: 'DELETE' });
    if (!res.ok && res.status !== 404) log.warn(`revoke ${agentId} failed: ${res.status}`);
  } catch (e) {
    log.warn('revoke failed:', errorText(e));
  }
}

/** A registration went away (removed, renamed, project left): its agent leaves the project. */
export async function unlinkAgent(agentId: string, projectId: string): Promise<void> {
  await removeAssignment(agentId, projectId);
  await revokeIfUnused(agentId);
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
