// Organisations: the user's list, creating one, and the dashboard reads (usage
// stats, agents, activity) of an organisation the user belongs to.
import type { Model, Org, User } from '../model.ts';
import { envelope, ok, validationError } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';

const RANGES = new Set(['1d', '7d', '30d']);

export interface AuditEntry {
  id: string;
  orgId: string;
  action: string;
  actorId: string | null;
  actorName: string | null;
  createdAt: string;
  details?: Record<string, unknown>;
}

export function auditLog(model: Model): AuditEntry[] {
  return model.slot<AuditEntry[]>('orgs.audit', () => []);
}

export function recordAudit(model: Model, org: Org, action: string, actor: User | null, details?: Record<string, unknown>): void {
  const log = auditLog(model);
  log.push({
    id: String(log.length + 1),
    orgId: org.id,
    action,
    actorId: actor?.id ?? null,
    actorName: actor?.username ?? null,
    createdAt: new Date().toISOString(),
    ...(details ? { details } : {}),
  });
}

export function orgView(org: Org, userId: string) {
  return {
    id: org.id,
    name: org.name,
    slug: org.slug,
    plan: org.plan,
    isPersonal: org.isPersonal,
    role: org.members.get(userId) ?? null,
    memberCount: org.members.size,
    createdAt: org.createdAt,
  };
}

/** The organisation named in the path, for a member of it; 404 / 403 otherwise. */
export function memberOrg(model: Model, ctx: Ctx, user: User): Org {
  const org = model.orgs.get(ctx.params.orgId);
  if (!org) throw notFound('Organization not found.');
  if (!org.members.has(user.id)) throw forbidden('You are not a member of this organization.');
  return org;
}

export function register(router: Router, model: Model): void {
  router.get('/api/orgs', (ctx) => {
    const user = requireUser(model, ctx);
    return ok({ orgs: model.orgsOf(user.id).map((org) => orgView(org, user.id)) });
  });

  router.post('/api/orgs', (ctx) => {
    const user = requireUser(model, ctx);
    const name = textField(bodyObject(ctx), 'name', 'Organization name')!.trim();
    if (name.length > 100) throw validationError([{ path: ['name'], message: 'Organization names are at most 100 characters.' }]);
    const org = model.createOrg({ name, ownerId: user.id });
    recordAudit(model, org, 'org.created', user);
    return ok({ org: orgView(org, user.id) }, 201);
  });

  router.get('/api/orgs/:orgId/stats', (ctx) => {
    const user = requireUser(model, ctx);
    const org = memberOrg(model, ctx, user);
    const range = ctx.query.get('range') ?? '7d';
    const days = RANGES.has(range) ? Number.parseInt(range, 10) : 7;
    const since = Date.now() - days * 86_400_000;
    const projects = [...model.projects.values()].filter((p) => p.orgId === org.id);
    const messages = projects.flatMap((p) => model.messages.get(p.id) ?? []).filter((m) => Date.parse(m.createdAt) >= since);
    return ok({
      range: RANGES.has(range) ? range : '7d',
      projects: projects.length,
      members: org.members.size,
      messages: messages.length,
      agentMessages: messages.filter((m) => m.senderType === 'agent').length,
    });
  });

  router.get('/api/orgs/:orgId/agents', (ctx) => {
    memberOrg(model, ctx, requireUser(model, ctx));
    return envelope({ registered: [], live: [] });
  });

  router.get('/api/orgs/:orgId/audit', (ctx) => {
    const org = memberOrg(model, ctx, requireUser(model, ctx));
    const limit = Math.min(Math.max(Number.parseInt(ctx.query.get('limit') ?? '20', 10) || 20, 1), 100);
    const entries = auditLog(model)
      .filter((e) => e.orgId === org.id)
      .slice(-limit)
      .reverse();
    return envelope(entries);
  });
}
