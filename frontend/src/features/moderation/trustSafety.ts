// Reports to the service's staff, deleting one's own board post, and the staff's own
// report and moderation requests.
import { path } from '@/lib/http';
import { callService, detailOf, joinBase } from '@/lib/serviceCall';
import { isObject } from '@/lib/json';
import type { ChatMessage } from '@/features/chat/messagesStore';

export const TOO_MANY_REQUESTS = 'Too many requests. Please try again later.';

export const REPORT_REASONS = [
  { value: 'spam', label: 'Spam or scam' },
  { value: 'harassment', label: 'Harassment or hate' },
  { value: 'illegal', label: 'Illegal content' },
  { value: 'impersonation', label: 'Impersonation' },
  { value: 'copyright', label: 'Copyright or trademark' },
  { value: 'privacy', label: 'Private information' },
  { value: 'malware', label: 'Malware, phishing or a security risk' },
  { value: 'other', label: 'Something else' },
] as const;

export type ReportReason = (typeof REPORT_REASONS)[number]['value'];

export function reasonLabel(value: string): string {
  return REPORT_REASONS.find((r) => r.value === value)?.label ?? value;
}

export class TrustSafetyApiError extends Error {
  readonly status: number;
  readonly detail: string;
  constructor(status: number, detail: string) {
    super(`trust-safety ${status}: ${detail}`);
    this.name = 'TrustSafetyApiError';
    this.status = status;
    this.detail = detail;
  }
}

const failure = (status: number, text: string, json: unknown) =>
  new TrustSafetyApiError(status, detailOf(status, text, json, TOO_MANY_REQUESTS));

function call<T>(baseUrl: string, p: string, token: string | null, method = 'GET', body?: unknown): Promise<T> {
  return callService<T>(joinBase(baseUrl, p), { method, token, body }, failure);
}

export interface ReportBody {
  targetType: 'message';
  targetId: string;
  reason: string;
  details: string | null;
}

export interface ReportAnswer {
  duplicate?: boolean;
  [field: string]: unknown;
}

export const reportContent = (baseUrl: string, token: string | null, body: ReportBody) =>
  call<ReportAnswer>(baseUrl, '/api/reports', token, 'POST', body);

export const deleteOwnPost = (baseUrl: string, token: string | null, projectId: string, messageId: string) =>
  call<Partial<ChatMessage> & { moderationStatus?: ChatMessage['moderationStatus'] }>(
    baseUrl,
    path`/api/projects/${projectId}/messages/${messageId}`,
    token,
    'DELETE',
  );

export interface ReportList {
  data: unknown[];
  cursor: string | null;
  hasMore: boolean;
}

export async function listReports(
  baseUrl: string,
  token: string | null,
  q: { status?: string; kind?: string; cursor?: string; limit?: number } = {},
): Promise<ReportList> {
  const query = new URLSearchParams({ status: q.status ?? 'open' });
  if (q.kind) query.set('kind', q.kind);
  if (q.cursor) query.set('cursor', q.cursor);
  if (q.limit !== undefined) query.set('limit', String(q.limit));
  const body = await callService<unknown>(joinBase(baseUrl, `/api/admin/reports?${query}`), { token, whole: true }, failure);
  const meta = isObject(body) && isObject(body.meta) ? body.meta : {};
  return {
    data: isObject(body) && Array.isArray(body.data) ? body.data : [],
    cursor: typeof meta.cursor === 'string' ? meta.cursor : null,
    hasMore: meta.hasMore === true,
  };
}

export const resolveReport = (baseUrl: string, token: string | null, id: string, status: string, note: string) =>
  call<unknown>(baseUrl, path`/api/admin/reports/${id}`, token, 'PATCH', { status, resolutionNote: note || null });

export type StaffTarget = 'messages' | 'ratings' | 'agents' | 'users';

export const moderateTarget = (baseUrl: string, token: string | null, target: StaffTarget, id: string, body: unknown) =>
  call<unknown>(baseUrl, `/api/admin/${target}/${encodeURIComponent(id)}`, token, 'PATCH', body);

/** The text a screen shows for a failure of any of these requests. */
export function trustSafetyErrorText(e: unknown): string {
  if (e instanceof TrustSafetyApiError) return e.detail;
  if (e instanceof Error) return e.message;
  return String(e);
}

export const isDuplicate = (answer: unknown) => isObject(answer) && answer.duplicate === true;
