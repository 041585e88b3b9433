import { create } from 'zustand';
import { service, unwrap } from '@/lib/http';
import { isObject, textOrNull } from '@/lib/json';

export interface OnlineAgent {
  connectionId: string;
  agentName: string;
  agentId?: string | null;
  machineName?: string | null;
  agentInstructions?: string | null;
}

/** One project of the signed-in user, shown as one chat contact. */
export interface Contact {
  id: string;
  name: string;
  description: string | null;
  ownerId: string | null;
  orgId: string | null;
  ablyChannelName: string;
  role: string;
  createdAt: string | null;
  memberCount: number | null;
  messageCount: number | null;
  isOnline: boolean;
  onlineMemberCount?: number;
  lastSeen: string | null;
  onlineAgents: OnlineAgent[];
}

interface ContactsState {
  contacts: Record<string, Contact>;
  loadFromServer: () => Promise<void>;
  upsertContact: (contact: Contact) => void;
  setOnline: (projectId: string, online: boolean, count?: number) => void;
  setOnlineAgents: (projectId: string, agents: OnlineAgent[]) => void;
  removeContact: (projectId: string) => void;
}

const numberOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A project as the service lists it, with presence carried over from the previous contact. */
export function contactFromProject(p: Record<string, unknown>, previous?: Contact): Contact {
  return {
    id: String(p.id),
    name: typeof p.name === 'string' ? p.name : '',
    description: textOrNull(p.description),
    ownerId: textOrNull(p.ownerId),
    orgId: textOrNull(p.orgId),
    ablyChannelName: typeof p.ablyChannelName === 'string' ? p.ablyChannelName : '',
    role: typeof p.role === 'string' ? p.role : '',
    createdAt: textOrNull(p.createdAt),
    memberCount: numberOrNull(p.memberCount),
    messageCount: numberOrNull(p.messageCount),
    isOnline: previous?.isOnline ?? false,
    ...(previous?.onlineMemberCount !== undefined ? { onlineMemberCount: previous.onlineMemberCount } : {}),
    lastSeen: previous?.lastSeen ?? null,
    onlineAgents: previous?.onlineAgents ?? [],
  };
}

export const useContactsStore = create<ContactsState>()((set, get) => ({
  contacts: {},

  async loadFromServer() {
    const res = await service.send('/api/projects');
    if (!res.ok) throw new Error(`Failed to load projects: ${res.status}`);
    const body = unwrap<unknown>(res.json);
    if (!isObject(body) || !Array.isArray(body.projects)) {
      throw new Error('Failed to load projects: the answer has no project list');
    }
    const previous = get().contacts;
    const contacts: Record<string, Contact> = {};
    for (const p of body.projects) {
      if (!isObject(p) || (typeof p.id !== 'string' && typeof p.id !== 'number')) continue;
      const id = String(p.id);
      contacts[id] = contactFromProject(p, previous[id]);
    }
    set({ contacts });
  },

  upsertContact(contact) {
    set((s) => ({ contacts: { ...s.contacts, [contact.id]: contact } }));
  },

  setOnline(projectId, online, count) {
    const c = get().contacts[projectId];
    if (!c) return;
    const next: Contact = online
      ? { ...c, isOnline: true, ...(count !== undefined ? { onlineMemberCount: count } : {}) }
      : { ...c, isOnline: false, onlineMemberCount: 0, lastSeen: new Date().toISOString() };
    set((s) => ({ contacts: { ...s.contacts, [projectId]: next } }));
  },

  setOnlineAgents(projectId, agents) {
    const c = get().contacts[projectId];
    if (!c) return;
    set((s) => ({ contacts: { ...s.contacts, [projectId]: { ...c, onlineAgents: agents } } }));
  },

  removeContact(projectId) {
    set((s) => {
      if (!(projectId in s.contacts)) return s;
      const { [projectId]: _gone, ...rest } = s.contacts;
      return { contacts: rest };
    });
  },
}));

