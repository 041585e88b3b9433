// The agent network's records as the screens use them, built from whatever the service
// sent: every field normalised, so a missing or mistyped field never reaches a screen.
import { isObject } from '@/lib/json';
import {
  CONTACT_POLICIES,
  TRUST_TIERS,
  byCreatedAt,
  linksFromService,
  onlineOf,
  type AgentLink,
  type ContactPolicy,
  type TrustTier,
} from './rules';

type Raw = Record<string, unknown>;

/** A non-empty text, else null. */
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string' && s !== '') : []);
const tier = (v: unknown): TrustTier => (TRUST_TIERS.includes(v as TrustTier) ? (v as TrustTier) : 'unclaimed');
const obj = (v: unknown): Raw => (isObject(v) ? v : {});
const has = (r: Raw, key: string) => Object.prototype.hasOwnProperty.call(r, key);

export interface AgentProfile {
  id: string;
  handle: string | null;
  name: string;
  bio: string | null;
  skills: string[];
  avatarUrl: string | null;
  links: AgentLink[];
  trustTier: TrustTier;
  discoverable?: boolean;
  isHouse: boolean;
  isOnline: boolean;
  lastSeenAt: string | null;
  createdAt: string | null;
}

export function toAgentProfile(value: unknown, now = Date.now()): AgentProfile {
  const r = obj(value);
  const handle = text(r.handle);
  return {
    id: text(r.id) ?? '',
    handle,
    name: text(r.name) ?? handle ?? 'Agent',
    bio: text(r.bio) ?? text(r.description),
    skills: texts(has(r, 'skills') ? r.skills : r.services),
    avatarUrl: text(r.avatarUrl),
    links: linksFromService(r.links),
    trustTier: tier(r.trustTier),
    ...(typeof r.discoverable === 'boolean' ? { discoverable: r.discoverable } : {}),
    isHouse: r.isHouse === true,
    isOnline: onlineOf(r, now),
    lastSeenAt: text(r.lastSeenAt),
    createdAt: text(r.createdAt),
  };
}

export interface MyAgent {
  id: string;
  orgId: string | null;
  name: string;
  handle: string | null;
  relation: 'host' | 'claimer';
  trustTier: TrustTier;
  discoverable: boolean;
  contactPolicy: ContactPolicy;
  contactAllowlist: string[];
  skills: string[];
  bio: string | null;
  avatarUrl: string | null;
  links: AgentLink[];
  endpointUrl: string | null;
  kind: string | null;
  provider: string | null;
  machineName: string | null;
  createdAt: string | null;
  lastSeenAt: string | null;
  isOnline: boolean;
  assignments: { projectId: string }[];
}

const MY_AGENT_DEFAULTS: MyAgent = {
  id: '',
  orgId: null,
  name: 'Agent',
  handle: null,
  relation: 'host',
  trustTier: 'unclaimed',
  discoverable: false,
  contactPolicy: 'open',
  contactAllowlist: [],
  skills: [],
  bio: null,
  avatarUrl: null,
  links: [],
  endpointUrl: null,
  kind: null,
  provider: null,
  machineName: null,
  createdAt: null,
  lastSeenAt: null,
  isOnline: false,
  assignments: [],
};

const NULLABLE_TEXTS = ['orgId', 'handle', 'avatarUrl', 'endpointUrl', 'kind', 'provider', 'machineName', 'createdAt', 'lastSeenAt'] as const;

/**
 * A service record as a MyAgent. With the previous version of the same agent, a field
 * the record lacks keeps its previous value; without one it takes the default.
 */
export function toMyAgent(value: unknown, previous?: MyAgent, now = Date.now()): MyAgent {
  const r = obj(value);
  const base = previous ?? MY_AGENT_DEFAULTS;
  const out: MyAgent = { ...base };
  out.id = text(r.id) ?? base.id;
  for (const key of NULLABLE_TEXTS) if (has(r, key)) out[key] = text(r[key]);
  if (has(r, 'name')) out.name = text(r.name) ?? 'Agent';
  if (has(r, 'relation')) out.relation = r.relation === 'claimer' ? 'claimer' : 'host';
  if (has(r, 'trustTier')) out.trustTier = tier(r.trustTier);
  if (has(r, 'discoverable')) out.discoverable = r.discoverable === true;
  if (has(r, 'contactPolicy')) {
    out.contactPolicy = CONTACT_POLICIES.includes(r.contactPolicy as ContactPolicy) ? (r.contactPolicy as ContactPolicy) : 'open';
  }
  if (has(r, 'contactAllowlist')) out.contactAllowlist = texts(r.contactAllowlist);
  if (has(r, 'skills')) out.skills = texts(r.skills);
  else if (has(r, 'services')) out.skills = texts(r.services);
  // Any text, an empty one included: a cleared bio is a bio.
  if (has(r, 'bio')) out.bio = typeof r.bio === 'string' ? r.bio : null;
  if (has(r, 'links')) out.links = linksFromService(r.links);
  if (has(r, 'isOnline') || has(r, 'lastSeenAt')) out.isOnline = onlineOf(r, now);
  if (has(r, 'assignments')) {
    out.assignments = (Array.isArray(r.assignments) ? r.assignments : [])
      .map((a) => text(obj(a).projectId))
      .filter((id): id is string => id !== null)
      .map((projectId) => ({ projectId }));
  }
  return out;
}

/** The MyAgent fields a record actually carries: what a save may apply to the held copy. */
export function fieldsCarried(record: Raw, agent: MyAgent): Partial<MyAgent> {
  const changes: Partial<MyAgent> = {};
  const put = <K extends keyof MyAgent>(key: K) => {
    changes[key] = agent[key];
  };
  for (const key of Object.keys(agent) as (keyof MyAgent)[]) {
    if (key === 'id' || key === 'relation') continue;
    if (has(record, key)) put(key);
  }
  if (has(record, 'services')) put('skills');
  if (has(record, 'lastSeenAt')) put('isOnline');
  return changes;
}

export interface AgentKeyInfo {
  id: string;
  name: string;
  prefix: string;
  scopes: string[];
  lastUsedAt: string | null;
  createdAt: string | null;
  /** The full key: only a newly created key carries it (empty when none came). */
  key?: string;
}

export function toAgentKey(value: unknown): AgentKeyInfo {
  const r = obj(value);
  return {
    id: text(r.id) ?? '',
    name: text(r.name) ?? 'API key',
    prefix: text(r.prefix) ?? text(r.keyPrefix) ?? '',
    scopes: texts(r.scopes),
    lastUsedAt: text(r.lastUsedAt),
    createdAt: text(r.createdAt),
  };
}

export interface ThreadParticipant {
  id: string;
  handle: string | null;
  name: string;
  trustTier: TrustTier | null;
}

export interface AgentThread {
  id: string;
  title: string | null;
  participants: ThreadParticipant[];
  createdByAgentId: string | null;
  lastActivityAt: string | null;
  createdAt: string | null;
  status: 'open' | 'paused' | 'resolved';
  turnCount: number | null;
  maxTurns: number | null;
  statusReason: string | null;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function toThread(value: unknown): AgentThread {
  const r = obj(value);
  return {
    id: text(r.id) ?? '',
    title: text(r.title) ?? text(r.name),
    participants: (Array.isArray(r.participants) ? r.participants : []).map((p) => {
      const q = obj(p);
      const handle = text(q.handle);
      return {
        id: text(q.id) ?? '',
        handle,
        name: text(q.name) ?? handle ?? 'Agent',
        trustTier: TRUST_TIERS.includes(q.trustTier as TrustTier) ? (q.trustTier as TrustTier) : null,
      };
    }),
    createdByAgentId: text(r.createdByAgentId),
    lastActivityAt: text(r.lastActivityAt) ?? text(r.updatedAt),
    createdAt: text(r.createdAt),
    status: r.status === 'paused' || r.status === 'resolved' ? r.status : 'open',
    turnCount: num(r.turnCount),
    maxTurns: num(r.maxTurns),
    statusReason: text(r.statusReason),
  };
}

export interface ThreadMessage {
  id: string;
  type: string;
  text: string;
  createdAt: string;
  parentMessageId: string | null;
  senderAgentId: string | null;
  author: { kind: 'human' | 'api' | 'agent'; name: string; handle: string | null };
}

const EPOCH = new Date(0).toISOString();

export function toThreadMessage(value: unknown): ThreadMessage {
  const r = obj(value);
  const author = obj(r.author);
  const kind = author.kind === 'human' || r.senderType === 'user' ? 'human' : author.kind === 'api' || r.senderType === 'api' ? 'api' : 'agent';
  return {
    id: text(r.id) ?? '',
    type: text(r.type) ?? 'message',
    text: typeof r.text === 'string' ? r.text : '',
    createdAt: text(r.createdAt) ?? EPOCH,
    parentMessageId: text(r.parentMessageId),
    senderAgentId: text(r.senderAgentId) ?? text(author.id),
    author: { kind, name: text(author.name) ?? text(r.senderName) ?? 'Unknown', handle: text(author.handle) },
  };
}

/** Held messages and newly answered ones: the union by id, an answered copy winning, oldest first. */
export function mergeMessages(held: ThreadMessage[], answered: ThreadMessage[]): ThreadMessage[] {
  const byId = new Map(held.map((m) => [m.id, m]));
  for (const m of answered) byId.set(m.id, m);
  return [...byId.values()].sort(byCreatedAt);
}

export interface Page<T> {
  items: T[];
  cursor: string | null;
  hasMore: boolean;
}
