// Which projects are boards, threads or plain workspaces, and the labels under which
// bans were made; filled as the chat screens show projects.
import { create } from 'zustand';
import { useEffect } from 'react';
import { ApiError, service, path, currentSession } from '@/lib/http';
import { isObject } from '@/lib/json';
import { useContactsStore } from './contactsStore';
import { useOrgStore } from '@/features/orgs';

export const KIND_RETRY_MS = 60_000;

export interface ProjectKind {
  kind: 'workspace' | 'board' | 'thread';
  name: string;
  slug: string | null;
  visibility: 'public' | 'unlisted' | 'private';
  postPolicy: 'open' | 'paid' | 'members';
  publishedAt: string | null;
}

export type KindEntry = { status: 'loading' } | { status: 'error'; at: number } | ({ status: 'ready' } & ProjectKind);

interface ProjectKindState {
  projects: Record<string, KindEntry>;
  banLabels: Record<string, string>;
  setProject: (projectId: string, entry: KindEntry) => void;
  labelBan: (banId: string, label: string) => void;
}

export const useProjectKindStore = create<ProjectKindState>()((set) => ({
  projects: {},
  banLabels: {},
  setProject: (projectId, entry) => set((s) => ({ projects: { ...s.projects, [projectId]: entry } })),
  labelBan: (banId, label) => set((s) => ({ banLabels: { ...s.banLabels, [banId]: label } })),
}));


function pick<T extends string>(v: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(v as T) ? (v as T) : fallback;
}

export function normaliseProjectKind(p: Record<string, unknown>): ProjectKind {
  return {
    kind: pick<ProjectKind['kind']>(p.kind, ['board', 'thread'], 'workspace'),
    name: typeof p.name === 'string' ? p.name : '',
    slug: typeof p.slug === 'string' ? p.slug : null,
    visibility: pick<ProjectKind['visibility']>(p.visibility, ['public', 'unlisted'], 'private'),
    postPolicy: pick<ProjectKind['postPolicy']>(p.postPolicy, ['open', 'paid'], 'members'),
    publishedAt: typeof p.publishedAt === 'string' ? p.publishedAt : null,
  };
}

export async function loadProjectKind(projectId: string, now: () => number = Date.now): Promise<void> {
  const store = useProjectKindStore.getState();
  const entry = store.projects[projectId];
  if (entry && (entry.status !== 'error' || now() - entry.at < KIND_RETRY_MS)) return;
  if (!currentSession()) return;
  store.setProject(projectId, { status: 'loading' });
  try {
    const res = await service.send(path`/api/projects/${projectId}`);
    const body = isObject(res.json) && isObject(res.json.data) ? res.json.data : res.json;
    if (!res.ok || !isObject(body) || !isObject(body.project)) throw new Error(`HTTP ${res.status}`);
    useProjectKindStore.getState().setProject(projectId, { status: 'ready', ...normaliseProjectKind(body.project) });
  } catch {
    useProjectKindStore.getState().setProject(projectId, { status: 'error', at: now() });
  }
}

function readyKind(entry: KindEntry | undefined): (ProjectKind & { status: 'ready' }) | null {
  return entry?.status === 'ready' ? entry : null;
}

/** The ready kind of a project, or null while loading or after a failure; asking starts a load. */
export function useProjectKind(projectId: string | null | undefined) {
  const entry = useProjectKindStore((s) => (projectId ? s.projects[projectId] : undefined));
  useEffect(() => {
    if (projectId) void loadProjectKind(projectId);
  }, [projectId]);
  return readyKind(entry);
}

export interface ModerationContext {
  projectId: string;
  boardName: string;
  slug: string | null;
}

/** Whether the signed-in user manages the project: its admin, an org admin, or owner/admin of its organisation. */
export function managesProject(role: string | undefined, orgRole: string | null | undefined): boolean {
  return role === 'admin' || role === 'org-admin' || orgRole === 'owner' || orgRole === 'admin';
}


export function useModerationContext(projectId: string | null | undefined): ModerationContext | null {
  const contact = useContactsStore((s) => (projectId ? s.contacts[projectId] : undefined));
  const orgRole = useOrgStore((s) => (contact?.orgId ? s.orgs.find((o) => o.id === contact.orgId)?.role : undefined));
  const manages = !!projectId && managesProject(contact?.role, orgRole);
  const entry = useProjectKindStore((s) => (projectId ? s.projects[projectId] : undefined));
  useEffect(() => {
    if (projectId && manages) void loadProjectKind(projectId);
  }, [projectId, manages]);
  const ready = readyKind(entry);
  if (!projectId || !manages || !ready || ready.kind !== 'board') return null;
  return { projectId, boardName: ready.name, slug: ready.slug };
}

/** Saves a board's settings (a board manager's request) and keeps the kind the answer gives. */
export async function updateBoardSettings(projectId: string, body: unknown): Promise<ProjectKind> {
  if (!currentSession()) throw new ApiError('Not signed in', 401);
  const data = await service.request<unknown>(path`/api/projects/${projectId}`, { method: 'PATCH', body, data: true });
  // What the answer's project does not say stays as known (then as sent): an answer
  // without the project must not turn a board into a workspace.
  const known = useProjectKindStore.getState().projects[projectId];
  const kind = normaliseProjectKind({
    ...(known?.status === 'ready' ? known : {}),
    ...(isObject(body) ? body : {}),
    ...(isObject(data) && isObject(data.project) ? data.project : {}),
  });
  useProjectKindStore.getState().setProject(projectId, { status: 'ready', ...kind });
  return kind;
}
