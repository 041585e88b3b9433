// Organisations: the user's list, creating one, and the dashboard reads (usage
// stats, agents, activity) of an organisation the user belongs to.
import type { Model, Org, User } from '../model.ts';
import { envelope, fail, HttpError, ok, validationError } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';
import { agentsOf } from './agents.ts';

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

// The plans' limits as the service reports them with an organisation; 10,000 or more
// reads as unlimited in the console.
const MB = 1_048_576;
const PLAN_LIMITS: Record<string, { maxProjects: number; maxMembers: number; maxAgents: number; maxMessagesPerDay: number; maxStorageBytes: number }> = {
  free: { maxProjects: 3, maxMembers: 1, maxAgents: 10, maxMessagesPerDay: 200, maxStorageBytes: 250 * MB },
  pro: { maxProjects: 25, maxMembers: 2, maxAgents: 25, maxMessagesPerDay: 2000, maxStorageBytes: 2048 * MB },
  team: { maxProjects: 10000, maxMembers: 10000, maxAgents: 25, maxMessagesPerDay: 5000, maxStorageBytes: 10240 * MB },
  'agency-starter': { maxProjects: 10000, maxMembers: 10000, maxAgents: 50, maxMessagesPerDay: 10000, maxStorageBytes: 25600 * MB },
};
const CONSOLE_PLANS = new Set(['team', 'agency-starter']);
// The Agency plan carries the per-client ledger (routes/ledger.ts) and client API keys.
const LEDGER_PLANS = new Set(['agency-starter']);

export const clientLedgerEnabled = (org: Org) => LEDGER_PLANS.has(org.plan);

export function orgView(org: Org, userId: string) {
  return {
    ...(PLAN_LIMITS[org.plan] ?? PLAN_LIMITS.free),
    clientLedgerEnabled: clientLedgerEnabled(org),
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

  // The console's reads need a Team or Agency plan, as on the service.
  const consoleOrg = (ctx: Ctx) => {
    const org = memberOrg(model, ctx, requireUser(model, ctx));
    if (!CONSOLE_PLANS.has(org.plan)) {
      throw new HttpError(fail(403, 'PLAN_REQUIRED', 'The Operations Console requires the Team or Agency plan.'));
    }
    return org;
  };

  router.get('/api/orgs/:orgId/stats', (ctx) => {
    const org = consoleOrg(ctx);
    const range = ctx.query.get('range') ?? '7d';
    const days = RANGES.has(range) ? Number.parseInt(range, 10) : 7;
    const today = new Date(new Date().toISOString().slice(0, 10) + 'T00:00:00Z').getTime();
    const since = today - (days - 1) * 86_400_000;
    const projects = [...model.projects.values()].filter((p) => p.orgId === org.id);
    const inRange = (m: { createdAt: string }) => Date.parse(m.createdAt) >= since;
    // Prompts are people's messages, responses agents' messages; the fake records no failures.
    const byDay = Array.from({ length: days }, (_, i) => {
      const date = new Date(since + i * 86_400_000).toISOString().slice(0, 10);
      return { date, prompts: 0, responses: 0, errors: 0 };
    });
    const byProject = projects.map((p) => {
      const row = { projectId: p.id, projectName: p.name, prompts: 0, responses: 0, errors: 0 };
      for (const m of (model.messages.get(p.id) ?? []).filter(inRange)) {
        const day = byDay.find((d) => d.date === m.createdAt.slice(0, 10));
        const field = m.senderType === 'agent' ? 'responses' : 'prompts';
        row[field] += 1;
        if (day) day[field] += 1;
      }
      return row;
    });
    const messages = projects.flatMap((p) => model.messages.get(p.id) ?? []).filter(inRange);
    const dayAgo = Date.now() - 86_400_000;
    const totalPrompts = byProject.reduce((a, p) => a + p.prompts, 0);
    const totalResponses = byProject.reduce((a, p) => a + p.responses, 0);
    return ok({
      range: RANGES.has(range) ? range : '7d',
      projects: projects.length,
      members: org.members.size,
      messages: messages.length,
      agentMessages: totalResponses,
      totalPrompts,
      totalResponses,
      totalErrors: 0,
      errorRate: 0,
      avgDurationMs: totalResponses > 0 ? 2400 : 0,
      totalTokens: totalResponses * 850,
      storageUsedBytes: 0,
      byDay,
      byProject: byProject.filter((p) => p.prompts + p.responses > 0),
      quotaUsage: {
        projects: projects.length,
        members: org.members.size,
        messagesLast24h: projects.flatMap((p) => model.messages.get(p.id) ?? []).filter((m) => Date.parse(m.createdAt) >= dayAgo).length,
      },
    });
  });

  router.get('/api/orgs/:orgId/agents', (ctx) => {
    const org = consoleOrg(ctx);
    const registered = [...agentsOf(model).values()]
      .filter((a) => a.orgId === org.id || (a.orgId === null && org.members.has(a.ownerId)))
      .map((a) => ({
        id: a.id,
        name: a.name,
        status: a.status,
        isOnline: a.lastHeartbeatAt !== null && Date.now() - Date.parse(a.lastHeartbeatAt) < 120_000,
        provider: a.provider,
        machineName: a.machineName,
        kind: a.kind,
        assignments: a.assignments,
      }));
    return envelope({ registered, live: [] });
  });

  router.get('/api/orgs/:orgId/audit', (ctx) => {
    const org = consoleOrg(ctx);
    const limit = Math.min(Math.max(Number.parseInt(ctx.query.get('limit') ?? '20', 10) || 20, 1), 100);
    const entries = auditLog(model)
      .filter((e) => e.orgId === org.id)
      .slice(-limit)
      .reverse();
    return envelope(entries);
  });
}
