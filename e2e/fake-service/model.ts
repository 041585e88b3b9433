// The fake service's whole state, in memory. Route modules read and change it
// through these records and helpers; modules that need state of their own keep it
// in a slot (`model.slot(key, init)`), which `reset()` empties with the rest.
import { randomBytes, randomUUID, scryptSync, timingSafeEqual } from 'node:crypto';
import { HttpError, fail } from './reply.ts';

export const TERMS_VERSION = '2026-10-29';

export type OrgRole = 'owner' | 'admin' | 'member';
// A project's creator is one of its admins; "creator" is shown from `ownerId`, not a role.
export type ProjectRole = 'admin' | 'member' | 'observer';

export interface User {
  id: string;
  username: string;
  /** scrypt hash; null for accounts that only sign in through GitHub. */
  passwordHash: string | null;
  email: string | null;
  isStaff: boolean;
  termsVersion: string | null;
  createdAt: string;
  /** Data exports made, by UTC day (YYYY-MM-DD). */
  exports: Map<string, number>;
}

export interface Org {
  id: string;
  name: string;
  slug: string;
  plan: string;
  isPersonal: boolean;
  createdAt: string;
  members: Map<string, OrgRole>;
}

export interface Project {
  id: string;
  name: string;
  description: string | null;
  ownerId: string;
  orgId: string | null;
  ablyChannelName: string;
  createdAt: string;
  members: Map<string, ProjectRole>;
}

export interface StoredMessage {
  id: string;
  projectId: string;
  senderType: 'user' | 'agent';
  senderId: string;
  senderName: string;
  senderAgentId: string | null;
  text: string;
  type: 'message' | 'response' | 'error';
  createdAt: string;
  parentMessageId: string | null;
  moderationStatus: 'visible' | 'hidden' | 'removed';
  mentions?: unknown;
}

export interface Invite {
  /** Set for links made through the API; seeded links are known by their token. */
  id?: string;
  token: string;
  /** The organisation or the project the invitation opens. */
  targetId: string;
  role: string;
  expiresAt: number | null;
  maxUses: number | null;
  uses: number;
  createdAt?: string;
}

export interface ResetToken {
  token: string;
  userId: string;
  expiresAt: number;
}

export interface Mail {
  to: string;
  kind: 'password-reset';
  token: string;
  link: string;
  at: string;
}

export interface Checkout {
  id: string;
  orgId: string;
  plan: string;
  quantity: number;
  userId: string;
  url: string;
}

/** A message as the realtime module sends it on a channel: {name, data}. */
export interface ChannelMessage {
  name: string;
  data: unknown;
}

export type Broadcaster = (channel: string, message: ChannelMessage) => void;

export interface Broadcast extends ChannelMessage {
  channel: string;
  at: string;
}

export interface ModelConfig {
  /** The service's own base URL (known once it listens). */
  baseUrl: string;
  /** Where the web build is served; the GitHub sign-in returns there. */
  webOrigin: string;
}

const RESET_TOKEN_LIFETIME_MS = 60 * 60 * 1000;

export function nowIso(): string {
  return new Date().toISOString();
}

export function newToken(): string {
  return randomBytes(24).toString('base64url');
}

export function hashPassword(password: string): string {
  const salt = randomBytes(16);
  // Low cost on purpose: this is a test double, and suites register many users.
  const hash = scryptSync(password, salt, 32, { N: 1024 });
  return `${salt.toString('base64')}:${hash.toString('base64')}`;
}

export function verifyPassword(password: string, stored: string | null): boolean {
  if (!stored) return false;
  const [salt, hash] = stored.split(':');
  const candidate = scryptSync(password, Buffer.from(salt, 'base64'), 32, { N: 1024 });
  return timingSafeEqual(candidate, Buffer.from(hash, 'base64'));
}

export function slugify(name: string): string {
  return (
    name
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 48) || 'org'
  );
}

export class Model {
  users = new Map<string, User>();
  sessions = new Map<string, string>(); // token → user id
  orgs = new Map<string, Org>();
  projects = new Map<string, Project>();
  messages = new Map<string, StoredMessage[]>(); // project id → messages, oldest first
  orgInvites = new Map<string, Invite>();
  projectInvites = new Map<string, Invite>();
  resetTokens = new Map<string, ResetToken>();
  githubCodes = new Map<string, string>(); // one-time code → user id
  outbox: Mail[] = [];
  checkouts: Checkout[] = [];
  broadcasts: Broadcast[] = [];
  /** The identity the fake GitHub sign-in hands out; an `error` makes it fail. */
  github: { username: string; error?: string } = { username: 'octocat' };

  private slots = new Map<string, unknown>();
  private broadcaster: Broadcaster | null = null;

  constructor(readonly config: ModelConfig) {}

  /** Forgets every record; the broadcaster and the config stay. */
  reset(): void {
    this.users.clear();
    this.sessions.clear();
    this.orgs.clear();
    this.projects.clear();
    this.messages.clear();
    this.orgInvites.clear();
    this.projectInvites.clear();
    this.resetTokens.clear();
    this.githubCodes.clear();
    this.outbox = [];
    this.checkouts = [];
    this.broadcasts = [];
    this.github = { username: 'octocat' };
    this.slots.clear();
  }

  /** State owned by a route module, created on first use and dropped by reset(). */
  slot<T>(key: string, init: () => T): T {
    if (!this.slots.has(key)) this.slots.set(key, init());
    return this.slots.get(key) as T;
  }

  // ---- realtime ----

  /** The realtime module installs the function that fans messages out to subscribers. */
  setBroadcaster(fn: Broadcaster | null): void {
    this.broadcaster = fn;
  }

  /** Publishes as the service does: recorded for tests, then handed to the realtime module. */
  broadcast(channel: string, message: ChannelMessage): void {
    this.broadcasts.push({ channel, ...message, at: nowIso() });
    this.broadcaster?.(channel, message);
  }

  // ---- users and sessions ----

  findUserByName(username: string): User | undefined {
    const wanted = username.toLowerCase();
    for (const user of this.users.values()) if (user.username.toLowerCase() === wanted) return user;
    return undefined;
  }

  findUserByEmail(email: string): User | undefined {
    const wanted = email.toLowerCase();
    for (const user of this.users.values()) if (user.email?.toLowerCase() === wanted) return user;
    return undefined;
  }

  createUser(input: {
    username: string;
    password?: string | null;
    email?: string | null;
    isStaff?: boolean;
    termsVersion?: string | null;
    id?: string;
  }): User {
    if (this.findUserByName(input.username)) {
      throw new HttpError(fail(409, 'USERNAME_TAKEN', 'That username is already taken.'));
    }
    const user: User = {
      id: input.id ?? randomUUID(),
      username: input.username,
      passwordHash: input.password ? hashPassword(input.password) : null,
      email: input.email ?? null,
      isStaff: input.isStaff ?? false,
      termsVersion: input.termsVersion ?? null,
      createdAt: nowIso(),
      exports: new Map(),
    };
    this.users.set(user.id, user);
    return user;
  }

  issueSession(userId: string, token = newToken()): string {
    this.sessions.set(token, userId);
    return token;
  }

  userForToken(token: string | null): User | undefined {
    if (!token) return undefined;
    const id = this.sessions.get(token);
    return id ? this.users.get(id) : undefined;
  }

  /** Ends every session of the user except `keep`; returns how many ended. */
  revokeSessions(userId: string, keep?: string): number {
    let count = 0;
    for (const [token, id] of this.sessions) {
      if (id === userId && token !== keep) {
        this.sessions.delete(token);
        count++;
      }
    }
    return count;
  }

  issueResetToken(userId: string, token = newToken(), lifetimeMs = RESET_TOKEN_LIFETIME_MS): ResetToken {
    const record = { token, userId, expiresAt: Date.now() + lifetimeMs };
    this.resetTokens.set(token, record);
    return record;
  }

  // ---- organisations ----

  createOrg(input: { name: string; ownerId?: string; plan?: string; slug?: string; isPersonal?: boolean; id?: string }): Org {
    const org: Org = {
      id: input.id ?? randomUUID(),
      name: input.name,
      slug: input.slug ?? this.uniqueSlug(slugify(input.name)),
      plan: input.plan ?? 'free',
      isPersonal: input.isPersonal ?? false,
      createdAt: nowIso(),
      members: new Map(),
    };
    if (input.ownerId) org.members.set(input.ownerId, 'owner');
    this.orgs.set(org.id, org);
    return org;
  }

  private uniqueSlug(base: string): string {
    const taken = new Set([...this.orgs.values()].map((o) => o.slug));
    if (!taken.has(base)) return base;
    for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
  }

  orgsOf(userId: string): Org[] {
    return [...this.orgs.values()].filter((org) => org.members.has(userId));
  }

  // ---- projects ----

  createProject(input: {
    name: string;
    ownerId: string;
    description?: string | null;
    orgId?: string | null;
    id?: string;
  }): Project {
    const id = input.id ?? randomUUID();
    const project: Project = {
      id,
      name: input.name,
      description: input.description ?? null,
      ownerId: input.ownerId,
      orgId: input.orgId ?? null,
      ablyChannelName: `project:${id}`,
      createdAt: nowIso(),
      members: new Map([[input.ownerId, 'admin']]),
    };
    this.projects.set(id, project);
    this.messages.set(id, []);
    return project;
  }

  /**
   * The user's role in the project: their membership, else "org-admin" for an
   * owner or admin of the owning organisation who is not a member, else null.
   */
  projectRole(project: Project, userId: string): string | null {
    const member = project.members.get(userId);
    if (member) return member;
    if (project.orgId) {
      const orgRole = this.orgs.get(project.orgId)?.members.get(userId);
      if (orgRole === 'owner' || orgRole === 'admin') return 'org-admin';
    }
    return null;
  }

  projectsOf(userId: string): Project[] {
    return [...this.projects.values()].filter((p) => this.projectRole(p, userId) !== null);
  }

  // ---- messages ----

  addMessage(message: StoredMessage): StoredMessage {
    const list = this.messages.get(message.projectId);
    if (!list) throw new Error(`unknown project ${message.projectId}`);
    list.push(message);
    list.sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
    return message;
  }

  findMessage(projectId: string, id: string): StoredMessage | undefined {
    return this.messages.get(projectId)?.find((m) => m.id === id);
  }
}
