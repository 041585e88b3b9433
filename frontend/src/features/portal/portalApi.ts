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

/** A message as the page reads it: every field text ('' when the answer had none). */
export interface PortalMessage {
  id: string;
  senderName: string;
  senderType: string;
  type: string;
  text: string;
  createdAt: string;
  /** The attachments' non-empty file names. */
  attachmentNames: string[];
}

export interface PortalTask {
  id: string;
  title: string;
  status: string;
  assignedAgentName: string;
  createdAt: string;
}

// The answers come from outside: an entry that is not an object is dropped, and a field
// that is not text reads as text (a number) or as empty, so that no odd record can stop
// a poll or reach the screen as something other than text.
const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

export function readPortalMessage(v: unknown): PortalMessage | null {
  if (!isObject(v)) return null;
  const attachments = isObject(v.metadata) && Array.isArray(v.metadata.attachments) ? v.metadata.attachments : [];
  return {
    id: text(v.id),
    senderName: text(v.senderName),
    senderType: text(v.senderType),
    type: text(v.type),
    text: text(v.text),
    createdAt: text(v.createdAt),
    attachmentNames: attachments.map((a) => (isObject(a) ? text(a.filename) : '')).filter((name) => name !== ''),
  };
}

export function readPortalTask(v: unknown): PortalTask | null {
  if (!isObject(v)) return null;
  return { id: text(v.id), title: text(v.title), status: text(v.status), assignedAgentName: text(v.assignedAgentName), createdAt: text(v.createdAt) };
}

const readList = <T,>(data: unknown, read: (v: unknown) => T | null): T[] =>
  Array.isArray(data) ? data.map(read).filter((r): r is T => r !== null) : [];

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

// An unreadable time counts as the oldest; the sort is stable, so such messages keep their order.
const timeOf = (m: PortalMessage) => {
  const t = Date.parse(m.createdAt);
  return Number.isNaN(t) ? 0 : t;
};

/** The messages of an answer, oldest first. */
export function portalMessagesOf(data: unknown): PortalMessage[] {
  return readList(data, readPortalMessage).sort((a, b) => timeOf(a) - timeOf(b));
}

/** The latest messages, oldest first. */
export async function fetchPortalMessages(baseUrl: string, portalToken: string): Promise<PortalMessage[]> {
  return portalMessagesOf(await request<unknown>(baseUrl, `/api/portal/messages?limit=${MESSAGES_PER_FETCH}`, { token: portalToken, data: true, fail }));
}

export async function fetchPortalTasks(baseUrl: string, portalToken: string): Promise<PortalTask[]> {
  return readList(await request<unknown>(baseUrl, `/api/portal/tasks?limit=${TASKS_PER_FETCH}`, { token: portalToken, data: true, fail }), readPortalTask);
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
