// Registering, editing, linking and removing this machine's agents on a project: the
// service is asked first, and a registration it refused is never stored locally, so
// `local_projects` holds no half-made entry.
import { ensureAgent, NOT_REGISTERED_YET_TEXT, unlinkAgent } from './agentRecords';
import { persistRegistrations, useRegistrationsStore, type LocalProject } from './registrationsStore';
import { errorText } from '@/lib/errorText';

export { NOT_REGISTERED_YET_TEXT };

export interface AgentDraft {
  agentName: string;
  agentInstructions: string;
  agentProvider: string;
  capability: string;
  projectDir: string;
  customCommand: string;
  networkInbound?: 'org' | 'open' | 'off';
}

/** A registration for a project from the form's fields (the name already cleaned). */
export function buildRegistration(project: { id: string; name: string; ablyChannelName: string }, draft: AgentDraft): LocalProject {
  const custom = draft.agentProvider === 'custom' ? draft.customCommand.trim() : '';
  // An OpenClaw agent works through its gateway: it has no folder here, and its
  // permissions come from the gateway's configuration. A folder or "full" left over from
  // an earlier back end (hidden once OpenClaw is chosen) would otherwise be stored and
  // silently reused when the agent is switched back, full access without the question.
  const openclaw = draft.agentProvider === 'openclaw';
  return {
    projectId: project.id,
    name: project.name,
    projectDir: openclaw ? '' : draft.projectDir.trim(),
    ablyChannelName: project.ablyChannelName || `vostrel:project:${project.id}`,
    agentName: draft.agentName,
    agentInstructions: draft.agentInstructions.trim(),
    agentProvider: draft.agentProvider,
    capability: openclaw && draft.capability === 'full' ? 'standard' : draft.capability,
    ...(custom ? { customCommand: custom } : {}),
    ...(draft.networkInbound ? { networkInbound: draft.networkInbound } : {}),
  };
}

export type RegisterOutcome =
  /** The service refused the agent: nothing is stored. */
  | { kind: 'refused'; message: string; code?: string }
  /** Stored; `warning` when the service could not be asked and the next start retries. */
  | { kind: 'stored'; registration: LocalProject; warning: string | null };

async function store(reg: LocalProject): Promise<void> {
  useRegistrationsStore.getState().addProject(reg);
  try {
    await persistRegistrations();
  } catch (e) {
    console.warn('[agentSync] writing local_projects failed:', errorText(e));
  }
}

/** Asks the service for the agent, then stores the registration unless the service refused it. */
export async function registerLocalAgent(reg: LocalProject): Promise<RegisterOutcome> {
  const r = await ensureAgent(reg);
  if (!r.ok && r.status !== undefined) return { kind: 'refused', message: r.message, ...(r.code ? { code: r.code } : {}) };
  const registration = r.ok ? { ...reg, agentId: r.agentId } : reg;
  await store(registration);
  return { kind: 'stored', registration, warning: r.ok ? null : NOT_REGISTERED_YET_TEXT };
}

/**
 * Saves an edited registration. A new name is a new agent at the service: the old one
 * keeps its id only while the name is unchanged. When the plan's quota is full, the old
 * agent is freed first and the new name asked for once more.
 */
export async function saveEditedRegistration(old: LocalProject, edited: LocalProject): Promise<RegisterOutcome> {
  const renamed = edited.agentName !== old.agentName;
  const next: LocalProject = { ...edited };
  if (renamed || !old.agentId) delete next.agentId;
  else next.agentId = old.agentId;
  const regs = useRegistrationsStore.getState();

  let r = await ensureAgent(next);
  let unlinked = false;
  if (!r.ok && r.code === 'QUOTA_EXCEEDED' && renamed && old.agentId) {
    regs.removeAgent(old.projectId, old.agentName);
    await unlinkAgent(old.agentId, old.projectId);
    unlinked = true;
    r = await ensureAgent(next);
    if (!r.ok) {
      const { agentId: _gone, ...back } = old;
      await store(back);
    }
  }
  if (!r.ok && r.status !== undefined) return { kind: 'refused', message: r.message, ...(r.code ? { code: r.code } : {}) };
  if (renamed) useRegistrationsStore.getState().removeAgent(old.projectId, old.agentName);
  const registration = r.ok ? { ...next, agentId: r.agentId } : next;
  await store(registration);
  if (renamed && old.agentId && !unlinked) void unlinkAgent(old.agentId, old.projectId);
  return { kind: 'stored', registration, warning: r.ok ? null : NOT_REGISTERED_YET_TEXT };
}

/** A registration restored without a directory gets one: stored at once, then registered. */
export async function linkRestored(reg: LocalProject, projectDir: string): Promise<{ error: string | null; warning: string | null }> {
  const linked = { ...reg, projectDir: projectDir.trim() };
  await store(linked);
  const r = await ensureAgent(linked);
  if (!r.ok && r.status !== undefined) return { error: `${reg.agentName} could not be registered: ${r.message}`, warning: null };
  return { error: null, warning: r.ok ? null : NOT_REGISTERED_YET_TEXT };
}

/** Removes one registration and lets its agent leave the project at the service. */
export async function removeRegistration(reg: LocalProject): Promise<void> {
  useRegistrationsStore.getState().removeAgent(reg.projectId, reg.agentName);
  try {
    await persistRegistrations();
  } catch (e) {
    console.warn('[agentSync] writing local_projects failed:', errorText(e));
  }
  if (reg.agentId) await unlinkAgent(reg.agentId, reg.projectId);
}

/** After leaving or deleting a project: its registrations go, and their agents are unlinked. */
export async function forgetProject(projectId: string): Promise<void> {
  const gone = useRegistrationsStore.getState().projects.filter((p) => p.projectId === projectId);
  useRegistrationsStore.getState().removeProject(projectId);
  try {
    await persistRegistrations();
  } catch (e) {
    console.warn('[agentSync] writing local_projects failed:', errorText(e));
  }
  await Promise.all(gone.filter((g) => g.agentId).map((g) => unlinkAgent(g.agentId!, projectId)));
}
