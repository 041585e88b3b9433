// Reports to the service's staff, deleting one's own board post, and the staff's own
// report and moderation requests.
import { ApiError, errorDetail, path, service, serviceErrorOf, type ServiceResponse } from '@/lib/http';
import { isObject } from '@/lib/json';
import type { ChatMessage } from '@/features/chat';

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

export class TrustSafetyApiError extends ApiError {
  constructor(status: number, detail: string, res?: ServiceResponse) {
    const svc = serviceErrorOf(res?.json);
    super(`trust-safety ${status}: ${detail}`, status, svc.code, svc.details, res?.json, detail);
    this.name = 'TrustSafetyApiError';
  }
}

const failure = (res: ServiceResponse) =>
  new TrustSafetyApiError(res.status, errorDetail(res.status, res.text, res.json, TOO_MANY_REQUESTS), res);

function call<T>(p: string, method = 'GET', body?: unknown): Promise<T> {
  return service.request<T>(p, { method, body, data: true, fail: failure });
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

export const reportContent = (body: ReportBody) => call<ReportAnswer>('/api/reports', 'POST', body);

export const deleteOwnPost = (projectId: string, messageId: string) =>
  call<Partial<ChatMessage> & { moderationStatus?: ChatMessage['moderationStatus'] }>(
    path`/api/projects/${projectId}/messages/${messageId}`,
    'DELETE',
  );

export interface ReportList {
  data: unknown[];
  cursor: string | null;
  hasMore: boolean;
}

export async function listReports(
  q: { status?: string; kind?: string; cursor?: string; limit?: number } = {},
): Promise<ReportList> {
  const query = new URLSearchParams({ status: q.status ?? 'open' });
  if (q.kind) query.set('kind', q.kind);
  if (q.cursor) query.set('cursor', q.cursor);
  if (q.limit !== undefined) query.set('limit', String(q.limit));
  const body = await service.request<unknown>(`/api/admin/reports?${query}`, { fail: failure });
  const meta = isObject(body) && isObject(body.meta) ? body.meta : {};
  return {
    data: isObject(body) && Array.isArray(body.data) ? body.data : [],
    cursor: typeof meta.cursor === 'string' ? meta.cursor : null,
    hasMore: meta.hasMore === true,
  };
}

export const resolveReport = (id: string, status: string, note: string) =>
  call<unknown>(path`/api/admin/reports/${id}`, 'PATCH', { status, resolutionNote: note || null });

export type StaffTarget = 'messages' | 'ratings' | 'agents' | 'users';

export const moderateTarget = (target: StaffTarget, id: string, body: unknown) =>
  call<unknown>(`/api/admin/${target}/${encodeURIComponent(id)}`, 'PATCH', body);

export const isDuplicate = (answer: unknown) => isObject(answer) && answer.duplicate === true;
