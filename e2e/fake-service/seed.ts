// POST /__test/seed: adds records to the model from one JSON document. Records
// refer to each other by name (user name, organisation name, project name) or by
// id; the answer lists what was created, with ids and session tokens, so a test
// can address it. Route modules add their own keys with `registerSeeder`.
import { randomUUID } from 'node:crypto';
import { type Model, type Org, type OrgRole, type Project, type ProjectRole, type StoredMessage, type User, TERMS_VERSION, newToken } from './model.ts';
import { HttpError, fail } from './reply.ts';

export type Seeder = (model: Model, items: unknown[]) => unknown[];

export interface SeedUser {
  username: string;
  password?: string;
  email?: string;
  isStaff?: boolean;
  /** Defaults to true: the user has accepted the current terms. */
  termsAccepted?: boolean;
  id?: string;
  /** A session token to issue (a text), or false for none; one is issued by default. */
  token?: string | false;
}

export interface SeedMember {
  user: string;
  role?: string;
}

export interface SeedOrg {
  name: string;
  id?: string;
  plan?: string;
  slug?: string;
  isPersonal?: boolean;
  /** The first member is the owner unless a role is given. */
  members?: SeedMember[];
}

export interface SeedProject {
  name: string;
  owner: string;
  id?: string;
  description?: string;
  org?: string;
  members?: SeedMember[];
}

export interface SeedMessage {
  project: string;
  from: string;
  text: string;
  id?: string;
  type?: StoredMessage['type'];
  createdAt?: string;
  agentId?: string;
  senderName?: string;
  parentMessageId?: string;
  moderationStatus?: StoredMessage['moderationStatus'];
}

export interface SeedInvite {
  /** The organisation (orgInvites) or the project (projectInvites). */
  org?: string;
  project?: string;
  token?: string;
  role?: string;
  expired?: boolean;
  exhausted?: boolean;
  maxUses?: number;
}

export interface SeedResetToken {
  user: string;
  token?: string;
  expired?: boolean;
}

export const DEFAULT_PASSWORD = 'password123';

export function bad(message: string): HttpError {
  return new HttpError(fail(400, 'BAD_SEED', message));
}

function list<T>(value: unknown, key: string): T[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) throw bad(`seed.${key} must be a list`);
  return value as T[];
}

export function resolveUser(model: Model, ref: string): User {
  const user = model.users.get(ref) ?? model.findUserByName(ref);
  if (!user) throw bad(`unknown user "${ref}"`);
  return user;
}

export function resolveOrg(model: Model, ref: string): Org {
  const org = model.orgs.get(ref) ?? [...model.orgs.values()].find((o) => o.name === ref);
  if (!org) throw bad(`unknown organisation "${ref}"`);
  return org;
}

export function resolveProject(model: Model, ref: string): Project {
  const project = model.projects.get(ref) ?? [...model.projects.values()].find((p) => p.name === ref);
  if (!project) throw bad(`unknown project "${ref}"`);
  return project;
}

const BUILT_IN = ['users', 'orgs', 'projects', 'messages', 'orgInvites', 'projectInvites', 'resetTokens', 'github'];

export function seed(model: Model, body: unknown, seeders: Map<string, Seeder>): Record<string, unknown> {
  if (!body || typeof body !== 'object' || Array.isArray(body)) throw bad('the seed must be an object');
  const doc = body as Record<string, unknown>;
  for (const key of Object.keys(doc)) {
    if (!BUILT_IN.includes(key) && !seeders.has(key)) throw bad(`unknown seed key "${key}"`);
  }
  const out: Record<string, unknown> = {};

  out.users = list<SeedUser>(doc.users, 'users').map((u) => {
    if (!u || typeof u.username !== 'string' || !u.username) throw bad('every user needs a username');
    const user = model.createUser({
      id: u.id,
      username: u.username,
      password: u.password ?? DEFAULT_PASSWORD,
      email: u.email ?? null,
      isStaff: u.isStaff ?? false,
      termsVersion: u.termsAccepted === false ? null : TERMS_VERSION,
    });
    const token = u.token === false ? null : model.issueSession(user.id, u.token ?? newToken());
    return { id: user.id, username: user.username, token };
  });

  out.orgs = list<SeedOrg>(doc.orgs, 'orgs').map((o) => {
    const org = model.createOrg({ id: o.id, name: o.name, plan: o.plan, slug: o.slug, isPersonal: o.isPersonal });
    (o.members ?? []).forEach((m, i) => {
      org.members.set(resolveUser(model, m.user).id, (m.role ?? (i === 0 ? 'owner' : 'member')) as OrgRole);
    });
    return { id: org.id, name: org.name, slug: org.slug, plan: org.plan };
  });

  out.projects = list<SeedProject>(doc.projects, 'projects').map((p) => {
    const owner = resolveUser(model, p.owner);
    const project = model.createProject({
      id: p.id,
      name: p.name,
      ownerId: owner.id,
      description: p.description ?? null,
      orgId: p.org ? resolveOrg(model, p.org).id : null,
    });
    for (const m of p.members ?? []) {
      // Listing the creator without a role keeps them an admin.
      const id = resolveUser(model, m.user).id;
      project.members.set(id, (m.role ?? project.members.get(id) ?? 'member') as ProjectRole);
    }
    return { id: project.id, name: project.name, ablyChannelName: project.ablyChannelName };
  });

  // Seeded messages without a time are spaced a second apart, oldest first, so
  // their order is the order given.
  const seededMessages = list<SeedMessage>(doc.messages, 'messages');
  const base = Date.now() - seededMessages.length * 1000;
  out.messages = seededMessages.map((m, i) => {
    const project = resolveProject(model, m.project);
    const sender = resolveUser(model, m.from);
    const message = model.addMessage({
      id: m.id ?? randomUUID(),
      projectId: project.id,
      senderType: m.agentId ? 'agent' : 'user',
      senderId: sender.id,
      senderName: m.senderName ?? sender.username,
      senderAgentId: m.agentId ?? null,
      text: m.text,
      type: m.type ?? 'message',
      createdAt: m.createdAt ?? new Date(base + i * 1000).toISOString(),
      parentMessageId: m.parentMessageId ?? null,
      moderationStatus: m.moderationStatus ?? 'visible',
    });
    return { id: message.id, projectId: project.id };
  });

  const invite = (i: SeedInvite, targetId: string) => ({
    token: i.token ?? newToken(),
    targetId,
    role: i.role ?? 'member',
    expiresAt: i.expired ? Date.now() - 1000 : null,
    maxUses: i.exhausted ? 0 : (i.maxUses ?? null),
    uses: 0,
  });
  out.orgInvites = list<SeedInvite>(doc.orgInvites, 'orgInvites').map((i) => {
    const record = invite(i, resolveOrg(model, i.org ?? '').id);
    model.orgInvites.set(record.token, record);
    return { token: record.token };
  });
  out.projectInvites = list<SeedInvite>(doc.projectInvites, 'projectInvites').map((i) => {
    const record = invite(i, resolveProject(model, i.project ?? '').id);
    model.projectInvites.set(record.token, record);
    return { token: record.token };
  });

  out.resetTokens = list<SeedResetToken>(doc.resetTokens, 'resetTokens').map((r) => {
    const record = model.issueResetToken(resolveUser(model, r.user).id, r.token, r.expired ? -1000 : undefined);
    return { token: record.token };
  });

  if (doc.github !== undefined) {
    const g = doc.github as { username?: unknown; error?: unknown };
    if (typeof g !== 'object' || g === null || (g.username !== undefined && typeof g.username !== 'string'))
      throw bad('seed.github must be {username, error?}');
    model.github = { username: (g.username as string) ?? 'octocat', error: typeof g.error === 'string' ? g.error : undefined };
  }

  for (const [key, seeder] of seeders) {
    if (doc[key] !== undefined) out[key] = seeder(model, list(doc[key], key));
  }
  return out;
}
