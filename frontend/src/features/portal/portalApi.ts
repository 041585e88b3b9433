// The client portal's service calls and its per-link session cache. The portal routes take
// their own short-lived bearer credential, exchanged for the link token; no account is
// involved. The credential is kept in this tab's session storage only and is never logged.
import { isObject } from '@/lib/json';
import { request, type ServiceResponse } from '@/lib/http';

export const POLL_INTERVAL_MS = 5000;
export const MESSAGES_PER_FETCH = 100;
export const TASKS_PER_FETCH = 50;
/** A cached session is reused only while it has more than this long left. */
export const CACHE_MIN_LIFETIME_MS = 60_000;
export const CACHE_PREFIX = 'vostrel:portal:';

export interface PortalSession {
  portalToken: string;
  expiresAt: string;
  project: { name?: string | null; description?: string | null };
}

export interface PortalMessage {
  id: string;
  senderName?: string | null;
  senderType?: string | null;
  type?: string | null;
  text?: string | null;
  createdAt: string;
  metadata?: { attachments?: { filename?: string | null }[] } | null;
}

export interface PortalTask {
  id: string;
  title: string;
  status: string;
  assignedAgentName?: string | null;
  createdAt: string;
}

/** Every portal request answered with a failure status. */
export class PortalError extends Error {
  readonly status: number;
  constructor(status: number, body: string) {
    super(`Portal request failed (${status}): ${body.slice(0, 200)}`);
    this.name = 'PortalError';
    this.status = status;
  }
}

const fail = (res: ServiceResponse) => new PortalError(res.status, res.text);

function asSession(value: unknown): PortalSession | null {
  if (!isObject(value) || typeof value.portalToken !== 'string' || value.portalToken === '') return null;
  const project = isObject(value.project) ? value.project : {};
  return {
    portalToken: value.portalToken,
    expiresAt: typeof value.expiresAt === 'string' ? value.expiresAt : '',
    project: {
      name: typeof project.name === 'string' ? project.name : null,
      description: typeof project.description === 'string' ? project.description : null,
    },
  };
}

export async function exchangePortalToken(baseUrl: string, linkToken: string): Promise<PortalSession> {
  const data = await request<unknown>(baseUrl, '/api/portal/session', { method: 'POST', body: { token: linkToken }, data: true, fail });
  const session = asSession(data);
  // An answer without a credential cannot open anything: treat it as a refusal.
  if (!session) throw new PortalError(200, 'no portal token in the answer');
  return session;
}

const byCreatedAt = (a: PortalMessage, b: PortalMessage) => Date.parse(a.createdAt) - Date.parse(b.createdAt);

/** The latest messages, oldest first. */
export async function fetchPortalMessages(baseUrl: string, portalToken: string): Promise<PortalMessage[]> {
  const data = await request<unknown>(baseUrl, `/api/portal/messages?limit=${MESSAGES_PER_FETCH}`, { token: portalToken, data: true, fail });
  return (Array.isArray(data) ? (data as PortalMessage[]) : []).slice().sort(byCreatedAt);
}

export async function fetchPortalTasks(baseUrl: string, portalToken: string): Promise<PortalTask[]> {
  const data = await request<unknown>(baseUrl, `/api/portal/tasks?limit=${TASKS_PER_FETCH}`, { token: portalToken, data: true, fail });
  return Array.isArray(data) ? (data as PortalTask[]) : [];
}

/** The storage the cache lives in; session storage in the page, a stand-in in tests. */
export interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function safely<T>(op: () => T, fallback: T): T {
  try {
    return op();
  } catch {
    return fallback; // storage disabled or full: the page works without the cache
  }
}

/**
 * The cached session for a link when it still has more than a minute left; otherwise the
 * entry (stale, corrupt or half-written) is removed and null returned.
 */
export function readCachedSession(store: KeyValue, linkToken: string, now = Date.now()): PortalSession | null {
  const key = CACHE_PREFIX + linkToken;
  const raw = safely(() => store.getItem(key), null);
  if (raw === null) return null;
  let session: PortalSession | null = null;
  try {
    session = asSession(JSON.parse(raw));
  } catch {
    session = null;
  }
  const expires = session ? Date.parse(session.expiresAt) : NaN;
  if (session && Number.isFinite(expires) && expires - now > CACHE_MIN_LIFETIME_MS) return session;
  safely(() => store.removeItem(key), undefined);
  return null;
}

export function cacheSession(store: KeyValue, linkToken: string, session: PortalSession): void {
  safely(() => store.setItem(CACHE_PREFIX + linkToken, JSON.stringify(session)), undefined);
}

export function dropCachedSession(store: KeyValue, linkToken: string): void {
  safely(() => store.removeItem(CACHE_PREFIX + linkToken), undefined);
}
