// The requests of the organisation and API-key sections: members, invitation links,
// the organisation's API keys, and moving a project into the organisation. Each reads
// the session when it is sent; lists resolve to null when the service refused, so a
// failed load keeps what the screen shows.
import { path, service, toApiError, unwrap } from '@/lib/http';
import { isObject } from '@/lib/json';
import { readInvitations, readMembers, type Invitation, type Member } from './memberRules';
import { readApiKey, readApiKeys, type ApiKeyRecord, type PresetId } from './apiKeyRules';

export async function loadMembers(orgId: string): Promise<Member[] | null> {
  const res = await service.send(path`/api/orgs/${orgId}/members`);
  return res.ok ? readMembers(isObject(res.json) ? res.json.members : undefined) : null;
}

export async function addMember(orgId: string, username: string, role: string): Promise<{ username: string; role: string }> {
  const res = await service.send(path`/api/orgs/${orgId}/members`, { method: 'POST', body: { username, role } });
  if (!res.ok) throw toApiError(res, 'Failed to add member.');
  const member = isObject(res.json) && isObject(res.json.member) ? res.json.member : {};
  return { username: String(member.username ?? username), role: String(member.role ?? role) };
}

export async function removeMember(orgId: string, userId: string): Promise<boolean> {
  return (await service.send(path`/api/orgs/${orgId}/members/${userId}`, { method: 'DELETE' })).ok;
}

export async function loadInvitations(orgId: string): Promise<Invitation[] | null> {
  const res = await service.send(path`/api/orgs/${orgId}/invites`);
  return res.ok ? readInvitations(isObject(res.json) ? res.json.invites : undefined) : null;
}

export async function createInvitation(orgId: string, body: { role: string; expiresInHours?: number }): Promise<void> {
  const res = await service.send(path`/api/orgs/${orgId}/invites`, { method: 'POST', body });
  if (!res.ok) throw toApiError(res, 'Failed to generate invite.');
}

export async function revokeInvitation(orgId: string, inviteId: string): Promise<boolean> {
  return (await service.send(path`/api/orgs/${orgId}/invites/${inviteId}`, { method: 'DELETE' })).ok;
}

export async function loadApiKeys(orgId: string): Promise<ApiKeyRecord[] | null> {
  const res = await service.send(path`/api/orgs/${orgId}/api-keys`);
  return res.ok ? readApiKeys(unwrap(res.json)) : null;
}

/** A new key with its full text, which only this answer carries. */
export interface NewApiKey {
  record: ApiKeyRecord;
  key: string;
}

export async function createApiKey(orgId: string, name: string, preset: PresetId): Promise<NewApiKey> {
  const res = await service.send(path`/api/orgs/${orgId}/api-keys`, { method: 'POST', body: { name, preset } });
  if (!res.ok) throw toApiError(res, 'Failed to create key');
  const data = unwrap<unknown>(res.json);
  const record = readApiKey(data);
  const key = isObject(data) && typeof data.key === 'string' ? data.key : null;
  if (!record || !key) throw new Error('Failed to create key');
  return { record, key };
}

/**
 * Revocation and deletion: the answer's body is not read, but a refusal rejects with its
 * reason, so a screen never shows a key as revoked or gone while the service keeps it.
 */
export async function revokeApiKey(orgId: string, keyId: string): Promise<void> {
  const res = await service.send(path`/api/orgs/${orgId}/api-keys/${keyId}`, { method: 'DELETE' });
  if (!res.ok) throw toApiError(res, `Failed to revoke key (${res.status})`);
}

export async function deleteApiKey(orgId: string, keyId: string): Promise<void> {
  const res = await service.send(`${path`/api/orgs/${orgId}/api-keys/${keyId}`}?permanent=true`, { method: 'DELETE' });
  if (!res.ok) throw toApiError(res, `Failed to delete key (${res.status})`);
}

export async function moveProjectToOrg(projectId: string, orgId: string): Promise<boolean> {
  return (await service.send(path`/api/projects/${projectId}`, { method: 'PATCH', body: { orgId } })).ok;
}
