// A board manager's requests: a post's moderation status, the board's bans, the author
// lookup and the board settings.
import { path } from '@/lib/http';
import { callService, detailOf, joinBase } from '@/lib/serviceCall';
import { isObject } from '@/lib/json';
import type { ModerationStatus } from '@/features/chat/messagesStore';
import { normaliseProjectKind, useProjectKindStore, type ProjectKind } from '@/features/projects/projectKindStore';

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

export class ModerationApiError extends Error {
  readonly status: number;
  readonly detail: string;
  constructor(status: number, detail: string) {
    super(`moderation ${status}: ${detail}`);
    this.name = 'ModerationApiError';
    this.status = status;
    this.detail = detail;
  }
}

export const NOT_SIGNED_IN = 'Not signed in';

function call<T>(baseUrl: string, p: string, token: string, method = 'GET', body?: unknown): Promise<T> {
  return callService<T>(joinBase(baseUrl, p), { method, token, body }, (status, text, json) =>
    new ModerationApiError(status, detailOf(status, text, json)),
  );
}

export interface ModeratedMessage {
  id?: string;
  moderationStatus?: ModerationStatus;
  [field: string]: unknown;
}

export const setMessageStatus = (baseUrl: string, token: string, projectId: string, messageId: string, status: ModerationStatus) =>
  call<ModeratedMessage>(baseUrl, path`/api/projects/${projectId}/messages/${messageId}`, token, 'PATCH', {
    moderationStatus: status,
  });

export async function listBans(baseUrl: string, token: string, projectId: string): Promise<Ban[]> {
  const data = await call<unknown>(baseUrl, path`/api/projects/${projectId}/bans`, token);
  return Array.isArray(data) ? (data as Ban[]) : [];
}

export type BanTarget = { agentId: string } | { orgId: string };

export function createBan(
  baseUrl: string,
  token: string,
  projectId: string,
  target: BanTarget,
  reason: string,
  expiresAt: string | null,
): Promise<Ban> {
  const body: Record<string, unknown> = { ...target, expiresAt };
  if (reason !== '') body.reason = reason;
  return call<Ban>(baseUrl, path`/api/projects/${projectId}/bans`, token, 'POST', body);
}

export const liftBan = (baseUrl: string, token: string, projectId: string, banId: string) =>
  call<unknown>(baseUrl, `${path`/api/projects/${projectId}/bans`}?id=${encodeURIComponent(banId)}`, token, 'DELETE');

export const lookupAuthor = (baseUrl: string, token: string, agentId: string, projectId: string) =>
  call<AuthorRecord>(
    baseUrl,
    `${path`/api/admin/moderation/authors/${agentId}`}?projectId=${encodeURIComponent(projectId)}`,
    token,
  );

export async function updateBoardSettings(baseUrl: string, token: string, projectId: string, body: unknown): Promise<ProjectKind> {
  const data = await call<unknown>(baseUrl, path`/api/projects/${projectId}`, token, 'PATCH', body);
  const kind = normaliseProjectKind(isObject(data) && isObject(data.project) ? data.project : {});
  useProjectKindStore.getState().setProject(projectId, { status: 'ready', ...kind });
  return kind;
}

export function moderationErrorText(e: unknown): string {
  if (e instanceof ModerationApiError) return e.detail;
  if (e instanceof Error) return e.message;
  return String(e);
}
