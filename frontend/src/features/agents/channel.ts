// The local agents' part of a project channel: the presence this machine enters with (its
// registrations in the project), the online agents read back from the presence set, the
// service's deregistration of an agent, and (registered on the desktop only) the routing of
// a person's message, an agent's reply and a live submitted task to the agents here.
import { useAuthStore } from '@/features/auth';
import { registerMessageRouting } from '@/features/chat';
import { persistRegistrations, useContactsStore, useRegistrationsStore, type LocalProject, type OnlineAgent } from '@/features/projects';
import { useSettingsStore } from '@/features/settings';
import { registerTaskRouting } from '@/features/tasks';
import { errorText } from '@/lib/errorText';
import { logger } from '@/lib/log';
import type { ChannelReceiver, PresenceMember, PresenceSource } from '@/realtime/projectChannel';
import { readAgentControl, type PresenceData } from '@/realtime/protocol';
import { sameAgentName } from './mentions';
import { routeAgentReply, routePersonMessage, triggerTask } from './routing';

const log = logger('useAbly');

/** The presence data this client enters with, from this machine's registrations in the project. */
export function presenceData(projectId: string): PresenceData {
  const { userId, username } = useAuthStore.getState();
  const regs = useRegistrationsStore.getState().projects.filter((p) => p.projectId === projectId);
  const first = regs[0];
  const machineName = useSettingsStore.getState().settings.machineName;
  return {
    userId: userId ?? '',
    username: username ?? '',
    isAgent: regs.length > 0,
    ...(first
      ? {
          agentName: first.agentName,
          ...(first.agentId ? { agentId: first.agentId } : {}),
          agentInstructions: first.agentInstructions,
          ...(machineName ? { machineName } : {}),
        }
      : {}),
    agents: regs.map((r) => ({
      ...(r.agentId ? { agentId: r.agentId } : {}),
      agentName: r.agentName,
      agentInstructions: r.agentInstructions,
    })),
  };
}

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** Online agents and the distinct member count, derived from the channel's presence set. */
export function derivePresence(members: readonly PresenceMember[]): { agents: OnlineAgent[]; count: number } {
  const agents: OnlineAgent[] = [];
  const keys = new Set<string>();
  for (const m of members) {
    const d = (typeof m.data === 'object' && m.data !== null ? m.data : {}) as Record<string, unknown>;
    keys.add(text(d.userId) || m.clientId || m.connectionId || '');
    if (d.isAgent !== true) continue;
    const base = { connectionId: m.connectionId ?? '', machineName: text(d.machineName) ?? null };
    const list = Array.isArray(d.agents) ? d.agents.filter((a) => typeof a === 'object' && a !== null) : [];
    const entries = list.length ? (list as Record<string, unknown>[]) : [d];
    for (const a of entries) {
      agents.push({
        ...base,
        agentName: text(a.agentName) || 'Agent',
        agentId: text(a.agentId) ?? null,
        agentInstructions: text(a.agentInstructions) ?? null,
      });
    }
  }
  return { agents, count: keys.size };
}

function removeDeregistered(projectId: string, agentId: string | undefined, agentName: string | undefined): void {
  const matches = (r: LocalProject) =>
    r.projectId === projectId && (agentId && r.agentId ? r.agentId === agentId : sameAgentName(r.agentName, agentName));
  const store = useRegistrationsStore.getState();
  const gone = store.projects.filter(matches);
  if (!gone.length) return;
  for (const r of gone) {
    log.info(`agent "${r.agentName}" was deregistered by the server; removing local registration`);
  }
  store.setProjects(store.projects.filter((r) => !matches(r)));
  persistRegistrations().catch((e: unknown) => log.warn('persist local_projects failed:', errorText(e)));
}

export const receiveAgentControl: ChannelReceiver = (link, { msg }) => {
  if (msg.name !== 'agent-control') return;
  const control = readAgentControl(msg.data);
  if (msg.clientId || !control || control.action !== 'deregister') return;
  removeDeregistered(link.projectId, control.agentId, control.agentName);
};

/** What this client enters presence with, and the online agents read back from the presence set. */
export const agentPresence: PresenceSource = {
  data: presenceData,
  changed(projectId, members) {
    const { agents, count } = derivePresence(members);
    const contacts = useContactsStore.getState();
    contacts.setOnlineAgents(projectId, agents);
    contacts.setOnline(projectId, count > 0, count);
  },
};

/** Routes a person's message, an agent's reply and a live submitted task to this machine's agents (desktop only). */
export function registerAgentRouting(): void {
  registerMessageRouting({ personMessage: routePersonMessage, agentReply: routeAgentReply });
  registerTaskRouting({ taskEvent: triggerTask });
}
