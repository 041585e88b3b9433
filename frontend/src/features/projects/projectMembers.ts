// Members of a project, adding one by user name, and renaming the project.
import { NetworkError, path, service, serviceErrorOf, currentSession } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import { isObject } from '@/lib/json';
import { useContactsStore } from './contactsStore';

export interface Member {
  userId: string;
  username: string;
  role: string;
}

const dataOf = (json: unknown) => (isObject(json) && 'data' in json ? json.data : json);
const networkText = (e: unknown) => (e instanceof NetworkError ? e.message : `Network error: ${errorText(e)}`);

/** The members list, or null when the request failed (the caller keeps what it showed). */
export async function fetchMembers(projectId: string): Promise<Member[] | null> {
  if (!currentSession()) return null;
  try {
    const res = await service.send(path`/api/projects/${projectId}/members`);
    const body = dataOf(res.json);
    if (!res.ok || !isObject(body) || !Array.isArray(body.members)) return null;
    return body.members as Member[];
  } catch {
    return null;
  }
}

export type ActionResult = { type: 'success' | 'error'; text: string };

type MembersListener = (projectId: string) => void;
const membersListeners = new Set<MembersListener>();

/**
 * Calls `listener` with the project id after a member was added from any field (the
 * invite bar or the info panel), so a members list on screen can load again.
 */
export function onMemberAdded(listener: MembersListener): () => void {
  membersListeners.add(listener);
  return () => {
    membersListeners.delete(listener);
  };
}

export async function addMember(projectId: string, username: string): Promise<ActionResult | null> {
  const name = username.trim();
  const s = currentSession();
  if (!name || !s) return null;
  try {
    const res = await service.send(path`/api/projects/${projectId}/members`, { method: 'POST', body: { username: name } });
    if (!res.ok) {
      return { type: 'error', text: serviceErrorOf(res.json).message || 'Failed to add member.' };
    }
    const body = dataOf(res.json);
    const member = isObject(body) && isObject(body.member) ? body.member : {};
    for (const listener of membersListeners) listener(projectId);
    return { type: 'success', text: `Added ${typeof member.username === 'string' ? member.username : name}` };
  } catch (e) {
    return { type: 'error', text: networkText(e) };
  }
}

/** Renames the project; null when done (or nothing to do), else the error line's text. */
export async function renameProject(projectId: string, name: string, description: string): Promise<string | null> {
  const contact = useContactsStore.getState().contacts[projectId];
  const newName = name.trim();
  const newDescription = description.trim();
  if (!newName) return 'Name is required.';
  if (contact && newName === contact.name && newDescription === (contact.description ?? '').trim()) return null;
  if (!currentSession()) return 'Not authenticated.';
  try {
    const res = await service.send(path`/api/projects/${projectId}`, {
      method: 'PATCH',
      body: { name: newName, description: newDescription || null },
    });
    if (!res.ok) {
      return serviceErrorOf(res.json).message || `Failed to save (${res.status}).`;
    }
    const current = useContactsStore.getState().contacts[projectId];
    if (current) useContactsStore.getState().upsertContact({ ...current, name: newName, description: newDescription || null });
    return null;
  } catch (e) {
    return networkText(e);
  }
}
