// Which accounts may make this machine's agents run without asking, per project, and the
// approval requests waiting for the user.
import { create } from 'zustand';
import { storage } from '@/platform/storage';
import { logger } from '@/lib/log';

const log = logger('trustStore');

export const PROJECT_TRUST_KEY = 'project_trust';

export interface PendingApproval {
  id: string;
  projectId: string;
  /** Empty when the sender is unknown. */
  senderId: string;
  senderName: string;
  agentName: string;
  text: string;
  /** true: trust the sender from now on and run; false: run once. */
  onApprove: (always: boolean) => void;
}

interface TrustState {
  trusted: Record<string, string[]>;
  pending: PendingApproval[];
  loadTrusted: (map: unknown) => void;
  isTrusted: (projectId: string, senderId: string | null | undefined, ownUserId: string | null | undefined) => boolean;
  trust: (projectId: string, senderId: string) => void;
  addPending: (request: PendingApproval) => void;
  resolvePending: (requestId: string) => void;
}

function cleanMap(raw: unknown): Record<string, string[]> {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return {};
  const out: Record<string, string[]> = {};
  for (const [projectId, ids] of Object.entries(raw)) {
    if (Array.isArray(ids)) out[projectId] = ids.filter((id): id is string => typeof id === 'string' && id !== '');
  }
  return out;
}

export const useTrustStore = create<TrustState>()((set, get) => ({
  trusted: {},
  pending: [],
  loadTrusted: (map) => set({ trusted: cleanMap(map) }),
  isTrusted: (projectId, senderId, ownUserId) => {
    if (!senderId) return false;
    if (senderId === ownUserId) return true;
    return get().trusted[projectId]?.includes(senderId) ?? false;
  },
  trust: (projectId, senderId) => {
    const list = get().trusted[projectId] ?? [];
    if (list.includes(senderId)) return;
    const trusted = { ...get().trusted, [projectId]: [...list, senderId] };
    set({ trusted });
    storage
      .set(PROJECT_TRUST_KEY, trusted)
      .catch((e: unknown) => log.warn('persist failed:', e));
  },
  addPending: (request) =>
    set((s) =>
      s.pending.some(
        (p) => p.projectId === request.projectId && p.senderId === request.senderId && p.agentName === request.agentName,
      )
        ? s
        : { pending: [...s.pending, request] },
    ),
  resolvePending: (requestId) => set((s) => ({ pending: s.pending.filter((p) => p.id !== requestId) })),
}));

