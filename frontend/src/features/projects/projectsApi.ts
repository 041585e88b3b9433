// The service requests of the projects section and onboarding: creating, deleting,
// leaving and joining projects, and a project's invite links. Each request reads the
// session when it is made; a result says what a screen shows, and none of them throws.
import { NetworkError, NotSignedInError, path, service, serviceErrorOf, unwrap, type ServiceResponse } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import { isObject } from '@/lib/json';
import { useAuthStore } from '@/features/auth';
import { contactFromProject, useContactsStore, type Contact } from './contactsStore';
import type { InviteRecord } from './projectRules';

export type Outcome<T> = { ok: true; value: T } | { ok: false; status?: number; text: string };

const NOT_SIGNED_IN: Outcome<never> = { ok: false, text: 'Not authenticated.' };

export const networkText = (e: unknown) => (e instanceof NetworkError ? e.message : `Network error: ${errorText(e)}`);

/** The service's own wording of a failure, or the screen's fallback text. */
const failed = (res: ServiceResponse, fallback: string): Outcome<never> => ({
  ok: false,
  status: res.status,
  text: serviceErrorOf(res.json).message || fallback,
});

async function call<T>(
  p: string,
  opts: { method?: string; body?: unknown },
  fallback: string,
  read: (body: unknown) => T,
): Promise<Outcome<T>> {
  try {
    const res = await service.send(p, opts);
    if (!res.ok) return failed(res, fallback);
    return { ok: true, value: read(unwrap(res.json)) };
  } catch (e) {
    if (e instanceof NotSignedInError) return NOT_SIGNED_IN;
    return { ok: false, text: networkText(e) };
  }
}

export interface NewProject {
  name: string;
  description?: string;
  orgId?: string | null;
}

/**
 * Creates the project and, at once, its contact: the creator is its admin and only
 * member, offline, with no agents online.
 */
export async function createProject(input: NewProject): Promise<Outcome<Contact>> {
  const name = input.name.trim();
  const description = input.description?.trim();
  const body = { name, ...(description ? { description } : {}), ...(input.orgId ? { orgId: input.orgId } : {}) };
  const result = await call('/api/projects', { method: 'POST', body }, 'Failed to create project.', (b) =>
    isObject(b) && isObject(b.project) ? b.project : null,
  );
  if (!result.ok) return result;
  const p = result.value;
  if (!p || (typeof p.id !== 'string' && typeof p.id !== 'number')) return { ok: false, text: 'Failed to create project.' };
  const base = contactFromProject(p);
  const contact: Contact = {
    ...base,
    orgId: base.orgId ?? input.orgId ?? null,
    ablyChannelName: base.ablyChannelName || `vostrel:project:${base.id}`,
    role: 'admin',
    isOnline: false,
    lastSeen: null,
    onlineAgents: [],
    memberCount: 1,
  };
  useContactsStore.getState().upsertContact(contact);
  return { ok: true, value: contact };
}

export const deleteProject = (projectId: string) =>
  call(path`/api/projects/${projectId}`, { method: 'DELETE' }, 'Failed to delete project.', () => null);

export function leaveProject(projectId: string): Promise<Outcome<null>> {
  const userId = useAuthStore.getState().userId;
  if (!userId) return Promise.resolve(NOT_SIGNED_IN);
  return call(path`/api/projects/${projectId}/members/${userId}`, { method: 'DELETE' }, 'Failed to leave project.', () => null);
}

/** An organisation admin joins a project of the organisation as a member. */
export function joinAsMember(projectId: string): Promise<Outcome<null>> {
  const username = useAuthStore.getState().username;
  if (!username) return Promise.resolve(NOT_SIGNED_IN);
  return call(path`/api/projects/${projectId}/members`, { method: 'POST', body: { username, role: 'member' } }, 'Failed to join project.', () => null);
}

function readInvites(body: unknown): InviteRecord[] {
  const list = isObject(body) && Array.isArray(body.invites) ? body.invites : [];
  return list
    .filter((i): i is Record<string, unknown> => isObject(i) && typeof i.id === 'string' && typeof i.token === 'string')
    .map((i) => ({
      id: i.id as string,
      role: typeof i.role === 'string' ? i.role : 'member',
      token: i.token as string,
      useCount: typeof i.useCount === 'number' ? i.useCount : 0,
      maxUses: typeof i.maxUses === 'number' ? i.maxUses : null,
      expiresAt: typeof i.expiresAt === 'string' ? i.expiresAt : null,
    }));
}

export const listInvites = (projectId: string) => call(path`/api/projects/${projectId}/invites`, {}, 'Failed to load invites.', readInvites);

export const createInvite = (projectId: string, role: string) =>
  call(path`/api/projects/${projectId}/invites`, { method: 'POST', body: { role } }, 'Failed to generate invite.', () => null);

export const revokeInvite = (projectId: string, inviteId: string) =>
  call(path`/api/projects/${projectId}/invites/${inviteId}`, { method: 'DELETE' }, 'Failed to revoke invite.', () => null);

/** Accepts a project invitation; the answer may name the project joined. */
export const acceptInvite = (token: string) =>
  call(path`/api/invites/project/${token}/accept`, { method: 'POST' }, 'Failed to accept invite. It may be expired or invalid.', (b) =>
    isObject(b) && typeof b.projectId === 'string' ? b.projectId : null,
  );

/** Loads the user's projects again; false when that failed. */
export async function reloadProjects(): Promise<boolean> {
  try {
    await useContactsStore.getState().loadFromServer();
    return true;
  } catch {
    return false;
  }
}
