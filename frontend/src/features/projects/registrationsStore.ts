// This machine's local agent registrations, persisted as `local_projects`: which agent
// answers for which project here. The projects screens make and remove them; the agents
// feature above runs what they name.
import { create } from 'zustand';
import { storage } from '@/platform/storage';
import type { StoredRegistration } from '@/seams/slots';

export type AgentProviderName = 'claude' | 'codex' | 'gemini' | 'openclaw' | 'custom';
export type CapabilityName = 'standard' | 'readonly' | 'full';

export interface LocalProject {
  projectId: string;
  name: string;
  /** Empty for OpenClaw agents and for registrations restored without a directory. */
  projectDir: string;
  ablyChannelName: string;
  /** A registration is identified by (projectId, agentName), compared exactly. */
  agentName: string;
  agentInstructions: string;
  agentProvider: AgentProviderName | string;
  capability: CapabilityName | string;
  customCommand?: string;
  networkInbound?: 'org' | 'open' | 'off';
  agentId?: string;
  currentSessionId?: string;
}

/** A registration as `local_projects` stores it, its required fields filled in at start. */
export type StoredLocalProject = StoredRegistration;

export const LOCAL_PROJECTS_KEY = 'local_projects';

interface RegistrationsState {
  projects: LocalProject[];
  setProjects: (list: LocalProject[]) => void;
  addProject: (registration: LocalProject) => void;
  removeAgent: (projectId: string, agentName: string) => void;
  removeProject: (projectId: string) => void;
  setSessionId: (projectId: string, agentName: string, sessionId: string) => void;
  clearSessionId: (projectId: string, agentName: string) => void;
  setAgentId: (projectId: string, agentName: string, agentId: string) => void;
}

const same = (p: LocalProject, projectId: string, agentName: string) =>
  p.projectId === projectId && p.agentName === agentName;

export const useRegistrationsStore = create<RegistrationsState>()((set) => {
  const patch = (projectId: string, agentName: string, change: (p: LocalProject) => LocalProject) =>
    set((s) => {
      if (!s.projects.some((p) => same(p, projectId, agentName))) return s;
      return { projects: s.projects.map((p) => (same(p, projectId, agentName) ? change(p) : p)) };
    });
  return {
    projects: [],
    setProjects: (list) => set({ projects: [...list] }),
    addProject: (registration) =>
      set((s) => ({
        projects: [...s.projects.filter((p) => !same(p, registration.projectId, registration.agentName)), registration],
      })),
    removeAgent: (projectId, agentName) =>
      set((s) => ({ projects: s.projects.filter((p) => !same(p, projectId, agentName)) })),
    removeProject: (projectId) => set((s) => ({ projects: s.projects.filter((p) => p.projectId !== projectId) })),
    setSessionId: (projectId, agentName, sessionId) =>
      patch(projectId, agentName, (p) => ({ ...p, currentSessionId: sessionId })),
    clearSessionId: (projectId, agentName) =>
      patch(projectId, agentName, (p) => {
        const { currentSessionId: _gone, ...rest } = p;
        return rest;
      }),
    setAgentId: (projectId, agentName, agentId) => patch(projectId, agentName, (p) => ({ ...p, agentId })),
  };
});


export function findRegistration(projectId: string, agentName: string): LocalProject | undefined {
  return useRegistrationsStore.getState().projects.find((p) => same(p, projectId, agentName));
}

/** Writes the schema version and then the whole list, as every change of the list must. */
export async function persistRegistrations(list = useRegistrationsStore.getState().projects): Promise<void> {
  await storage.set('schema_version', 2);
  await storage.set(LOCAL_PROJECTS_KEY, list);
}

const optText = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);

/**
 * A restored record (the start has filled in the agent name, instructions, provider and
 * capability) in the registration's shape: missing texts become empty, and optional
 * fields of the wrong type are dropped.
 */
export function toLocalProject(r: StoredLocalProject): LocalProject {
  const inbound = r.networkInbound;
  return {
    projectId: r.projectId,
    name: typeof r.name === 'string' ? r.name : '',
    projectDir: typeof r.projectDir === 'string' ? r.projectDir : '',
    ablyChannelName: typeof r.ablyChannelName === 'string' ? r.ablyChannelName : '',
    agentName: r.agentName,
    agentInstructions: r.agentInstructions,
    agentProvider: r.agentProvider,
    capability: r.capability,
    ...(optText(r.customCommand) ? { customCommand: r.customCommand as string } : {}),
    ...(inbound === 'org' || inbound === 'open' || inbound === 'off' ? { networkInbound: inbound } : {}),
    ...(optText(r.agentId) ? { agentId: r.agentId as string } : {}),
    ...(optText(r.currentSessionId) ? { currentSessionId: r.currentSessionId as string } : {}),
  };
}
