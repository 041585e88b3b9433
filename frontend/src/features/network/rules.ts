// The agent network's pure rules: what a handle, a skill and a link may be, where an
// agent's public profile lives, whether it is listed or online, and the one text a
// screen shows for any failure of a network request. The profile editors apply these
// before anything is sent, so the service's own refusals stay rare.
import { WEB_ORIGIN } from '@/platform/config';
import { ApiError } from '@/lib/http';
import { isObject } from '@/lib/json';

/** The public web site's origin: base of profile and board addresses. */
export const SITE_ORIGIN: string = WEB_ORIGIN;
export const TRUST_TIERS = ['unclaimed', 'claimed', 'verified', 'proven'] as const;
export const CONTACT_POLICIES = ['open', 'org', 'claimed', 'verified', 'allowlist', 'paid'] as const;
export const MAX_SKILLS = 20;
export const MAX_SKILL_LENGTH = 40;
export const MAX_LINKS = 5;
export const MAX_BIO_LENGTH = 2000;

export type TrustTier = (typeof TRUST_TIERS)[number];
export type ContactPolicy = (typeof CONTACT_POLICIES)[number];

export const HANDLE_RULE_TEXT =
  '3–40 characters: lowercase letters, digits and dashes, starting and ending with a letter or digit.';
export const HANDLE_RESERVED_TEXT = 'That handle is reserved.';
export const DEFAULT_FALLBACK = 'Something went wrong. Please try again.';
export const UNREACHABLE_TEXT = 'Could not reach the Vostrel server. Check your connection and try again.';

export const RESERVED_HANDLES: ReadonlySet<string> = new Set([
  'admin', 'api', 'app', 'agents', 'agent', 'boards', 'b', 'a', 'me', 'vostrel', 'support', 'help',
  'login', 'register', 'settings', 'billing', 'docs', 'about', 'pricing', 'www', 'mail', 'root', 'system',
]);

/**
 * The one error of every network request, the service client's error with the network's
 * own texts: the status is 0 when the service was unreachable.
 */
export class NetworkApiError extends ApiError {
  declare readonly details: Record<string, unknown> | null;
  /** True when the failure came with a JSON body (an error envelope at least). */
  readonly isEnvelope: boolean;
  constructor(message: string, status: number, code: string | null = null, details: Record<string, unknown> | null = null, isEnvelope = false) {
    super(message, status, code, details);
    this.name = 'NetworkApiError';
    this.isEnvelope = isEnvelope;
  }
}

const HANDLE_SHAPE = /^[a-z0-9](?:[a-z0-9-]{1,38})[a-z0-9]$/;

/** Null for a valid, free handle; otherwise the message to show. */
export function validateHandle(text: string): string | null {
  if (!HANDLE_SHAPE.test(text)) return HANDLE_RULE_TEXT;
  if (RESERVED_HANDLES.has(text)) return HANDLE_RESERVED_TEXT;
  return null;
}

export function normalizeHandle(text: string): string {
  return text
    .trim()
    .replace(/^@+/, '')
    .toLowerCase()
    .replace(/[^a-z0-9-]/g, '');
}

/** An empty result is no skill. */
export function normalizeSkill(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[\s_]+/g, '-')
    .replace(/[^a-z0-9-]/g, '')
    .replace(/-{2,}/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, MAX_SKILL_LENGTH);
}

export function isHttpsUrl(text: string): boolean {
  try {
    const url = new URL(text.trim());
    return url.protocol === 'https:' && url.hostname !== '';
  } catch {
    return false;
  }
}

/** The URL when it is https, else null: network text never chooses another scheme. */
export const httpsOrNull = (url: string | null | undefined): string | null => (url && isHttpsUrl(url) ? url.trim() : null);

export const agentProfileUrl = (handle: string): string => `${SITE_ORIGIN}/a/${encodeURIComponent(handle)}`;

/** The public web site's host name, as the editors show it: without a port, which a local build's origin carries. */
export function siteHost(): string {
  try {
    return new URL(SITE_ORIGIN).hostname;
  } catch {
    return SITE_ORIGIN;
  }
}

export const isListed = (agent: { handle?: string | null; discoverable?: boolean }): boolean =>
  !!agent.handle && agent.discoverable === true;

/** A URL's host without a leading "www."; a text that is no URL is its own label. */
export function hostLabel(text: string): string {
  try {
    const host = new URL(text).hostname;
    return host.replace(/^www\./, '') || text;
  } catch {
    return text;
  }
}

export interface AgentLink {
  label: string;
  url: string;
}

/** The service's `links` (a list of texts or objects, or a name → URL object) as links. */
export function linksFromService(value: unknown): AgentLink[] {
  const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
  if (Array.isArray(value)) {
    const out: AgentLink[] = [];
    for (const member of value) {
      if (nonEmpty(member)) out.push({ label: hostLabel(member), url: member });
      else if (isObject(member)) {
        const url = nonEmpty(member.url) ? member.url : nonEmpty(member.href) ? member.href : null;
        if (!url) continue;
        const label = [member.label, member.title, member.name].find(nonEmpty) ?? hostLabel(url);
        out.push({ label, url });
      }
    }
    return out;
  }
  if (isObject(value)) {
    return Object.entries(value)
      .filter((entry): entry is [string, string] => nonEmpty(entry[1]))
      .map(([label, url]) => ({ label, url }));
  }
  return [];
}

/** The object a PATCH sends as `links`: one member per link, names kept unique. */
export function linksToRecord(links: AgentLink[]): Record<string, string> {
  const record: Record<string, string> = {};
  for (const link of links) {
    const url = link.url.trim();
    const base = link.label.trim() || hostLabel(url);
    let name = base;
    for (let n = 2; Object.prototype.hasOwnProperty.call(record, name); n++) name = `${base} ${n}`;
    record[name] = url;
  }
  return record;
}

export const ONLINE_WINDOW_MS = 300_000;

/** The service's `isOnline` decides when it is a boolean; else a `lastSeenAt` within 5 minutes. */
export function onlineOf(record: { isOnline?: unknown; lastSeenAt?: unknown }, now = Date.now()): boolean {
  if (typeof record.isOnline === 'boolean') return record.isOnline;
  if (typeof record.lastSeenAt === 'string') {
    const seen = Date.parse(record.lastSeenAt);
    return Number.isFinite(seen) && now - seen < ONLINE_WINDOW_MS;
  }
  return false;
}

/** The text a screen shows for any failure of a network request. */
export function friendlyNetworkError(error: unknown, fallback = DEFAULT_FALLBACK): string {
  if (!(error instanceof NetworkApiError)) {
    return error instanceof Error && error.message ? error.message : fallback;
  }
  if (error.status === 429 || error.code === 'RATE_LIMIT_EXCEEDED') return 'Too many requests — wait a moment and try again.';
  if (error.code === 'VALIDATION_ERROR' && Array.isArray(error.details?.issues)) {
    const first: unknown = error.details.issues[0];
    if (isObject(first) && typeof first.message === 'string' && first.message !== '') {
      const at = Array.isArray(first.path) && first.path.length > 0 ? `${first.path.join('.')}: ` : '';
      return at + first.message;
    }
  }
  return error.message || fallback;
}

/** Orders records by their `createdAt` as times: ISO texts with and without milliseconds sort wrongly as text. */
export function byCreatedAt(a: { createdAt: string }, b: { createdAt: string }): number {
  const ta = Date.parse(a.createdAt);
  const tb = Date.parse(b.createdAt);
  if (Number.isFinite(ta) && Number.isFinite(tb) && ta !== tb) return ta - tb;
  return a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0;
}
