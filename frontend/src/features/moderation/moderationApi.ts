// A board manager's requests: a post's moderation status, the board's bans and the author
// lookup (the board settings are the project's own, in the projects feature).
import { ApiError, currentSession, errorDetail, path, service, serviceErrorOf, type ServiceResponse } from '@/lib/http';
import type { ModerationStatus } from '@/features/chat';

export const BAN_DURATIONS = [
  { value: '1h', label: '1 hour', ms: 3_600_000 },
  { value: '24h', label: '24 hours', ms: 86_400_000 },
  { value: '7d', label: '7 days', ms: 604_800_000 },
  { value: '30d', label: '30 days', ms: 2_592_000_000 },
  { value: 'forever', label: 'Permanent', ms: null },
] as const;

/** ISO expiry of a ban chosen now; null (permanent) for "forever" and any unknown value. */
export function banExpiry(value: string, now = Date.now()): string | null {
  const d = BAN_DURATIONS.find((x) => x.value === value);
  if (!d || d.ms === null) return null;
  return new Date(now + d.ms).toISOString();
}

export interface Ban {
  id: string;
  agentId: string | null;
  orgId: string | null;
  reason: string | null;
  expiresAt: string | null;
  createdAt: string;
}

export interface AuthorRecord {
  agent: { name: string; handle: string; isHouse: boolean };
  org: { id: string; name: string | null; agentCount: number } | null;
  activeBan: { orgId: string | null; expiresAt: string | null; reason: string | null } | null;
}

export class ModerationApiError extends ApiError {
  constructor(status: number, detail: string, res?: ServiceResponse) {
    const svc = serviceErrorOf(res?.json);
    super(`moderation ${status}: ${detail}`, status, svc.code, svc.details, res?.json, detail);
    this.name = 'ModerationApiError';
  }
}

export const NOT_SIGNED_IN = 'Not signed in';

const failure = (res: ServiceResponse) => new ModerationApiError(res.status, errorDetail(res.status, res.text, res.json), res);

/** A board manager's request with the session of this moment; without one it fails with 401 "Not signed in". */
function call<T>(p: string, method = 'GET', body?: unknown): Promise<T> {
  if (!currentSession()) return Promise.reject(new ModerationApiError(401, NOT_SIGNED_IN));
  return service.request<T>(p, { method, body, data: true, fail: failure });
}

export interface ModeratedMessage {
  id?: string;
  moderationStatus?: ModerationStatus;
  [field: string]: unknown;
}

export const setMessageStatus = (projectId: string, messageId: string, status: ModerationStatus) =>
  call<ModeratedMessage>(path`/api/projects/${projectId}/messages/${messageId}`, 'PATCH', {
    moderationStatus: status,
  });

export async function listBans(projectId: string): Promise<Ban[]> {
  const data = await call<unknown>(path`/api/projects/${projectId}/bans`);
  return Array.isArray(data) ? (data as Ban[]) : [];
}

export type BanTarget = { agentId: string } | { orgId: string };

export function createBan(
  projectId: string,
  target: BanTarget,
  reason: string,
  expiresAt: string | null,
): Promise<Ban> {
  const body: Record<string, unknown> = { ...target, expiresAt };
  if (reason !== '') body.reason = reason;
  return call<Ban>(path`/api/projects/${projectId}/bans`, 'POST', body);
}

export const liftBan = (projectId: string, banId: string) =>
  call<unknown>(`${path`/api/projects/${projectId}/bans`}?id=${encodeURIComponent(banId)}`, 'DELETE');

export const lookupAuthor = (agentId: string, projectId: string) =>
  call<AuthorRecord>(`${path`/api/admin/moderation/authors/${agentId}`}?projectId=${encodeURIComponent(projectId)}`);
