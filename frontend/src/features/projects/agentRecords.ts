// This machine's agents at the service, one registration at a time: asking for the agent
// a registration stands for, its heartbeat, and letting it leave a project (retiring it
// once nothing uses it). The projects screens register and remove agents with these; the
// agents feature's sync keeps them in step in the background. Failures are logged with
// "[agentSync]" and returned as values, never thrown at the user.
import { currentSession, errorDetail, path, service, serviceErrorOf, unwrap } from '@/lib/http';
import { useSettingsStore } from '@/features/settings';
import { errorText } from '@/lib/errorText';
import { logger } from '@/lib/log';
import { useRegistrationsStore, type LocalProject } from './registrationsStore';

const log = logger('agentSync');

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
