// The staff's moderation queue: reports and appeals from across the network, each
// naming a target (a post, a rating, an agent, an account or a board) that the queue
// shows in its current state beside a snapshot taken when it was reported, with
// status and kind filters and keyset paging; and the staff's actions on targets and
// reports. Every action on a target needs a reason, is written to the moderation
// audit log and closes the report it came from; taking something down also closes
// the other open reports on that target. Everything here is for staff only.
// Seed keys: `reports` (reports and appeals) and `ratings` (ratings of agents, which
// only the queue needs).
import { randomUUID } from 'node:crypto';
import type { Model, StoredMessage, User } from '../model.ts';
import { nowIso } from '../model.ts';
import { HttpError, envelope, fail, validationError } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { bad, resolveUser } from '../seed.ts';
import type { FakeService } from '../server.ts';
import { bodyObject, forbidden, notFound, requireUser } from '../session.ts';
import { agentsOf, type Agent } from './agents.ts';
import { channelData } from './messages.ts';
import { boardFields } from './moderation.ts';
import { profileOf } from './network-state.ts';

export type TargetType = 'message' | 'rating' | 'agent' | 'user' | 'board';
export type ReportStatus = 'open' | 'actioned' | 'dismissed';

/** Who filed a report: an account, an agent, or a visitor of the public site. */
export type Reporter = { kind: 'user'; userId: string } | { kind: 'agent'; agentId: string } | { kind: 'anonymous'; email: string | null };

export interface QueuedReport {
  id: string;
  kind: 'report' | 'appeal';
  status: ReportStatus;
  targetType: TargetType;
  targetId: string;
  reason: string;
  details: string | null;
  createdAt: string;
  reporter: Reporter;
  snapshot: Record<string, unknown>;
  resolvedBy: string | null;
  resolvedAt: string | null;
  resolutionNote: string | null;
}

export interface Rating {
  id: string;
  subjectAgentId: string;
  score: number;
  text: string | null;
  verified: boolean;
  removedAt: string | null;
  removedReason: string | null;
  createdAt: string;
}

export interface AuditRecord {
  at: string;
  staff: string;
  action: string;
  targetType: TargetType | 'report';
  targetId: string;
  reason: string | null;
  reportId: string | null;
}

interface Moderation {
  reports: QueuedReport[];
  ratings: Map<string, Rating>;
  /** Account suspensions by user id. */
  suspendedUsers: Map<string, { at: string; reason: string }>;
  /** Agent suspension reasons by agent id. */
  suspendedAgents: Map<string, string>;
  /** Who took a post down, by message id. */
  removedBy: Map<string, string>;
  audit: AuditRecord[];
}

export const moderationOf = (model: Model): Moderation =>
  model.slot('moderation.queue', () => ({
    reports: [],
    ratings: new Map(),
    suspendedUsers: new Map(),
    suspendedAgents: new Map(),
    removedBy: new Map(),
    audit: [],
  }));

export const REPORT_REASONS = new Set(['spam', 'harassment', 'illegal', 'impersonation', 'copyright', 'privacy', 'malware', 'other']);
const TARGET_TYPES = new Set<string>(['message', 'rating', 'agent', 'user', 'board']);
const REPORT_STATUSES = new Set<string>(['open', 'actioned', 'dismissed']);
const MESSAGE_STATUSES = new Set<string>(['visible', 'hidden', 'removed']);
export const STAFF_ONLY = 'Moderation is for Vostrel staff only.';
const PAGE_DEFAULT = 20;
const PAGE_MAX = 100;
const REASON_MIN = 3;
const REASON_MAX = 1000;

function findMessage(model: Model, id: string): StoredMessage | undefined {
  for (const list of model.messages.values()) {
    const m = list.find((x) => x.id === id);
    if (m) return m;
  }
  return undefined;
}

/** The target as it is now, in the fields the console reads; null when it no longer exists. */
export function targetView(model: Model, type: TargetType, id: string): Record<string, unknown> | null {
  const mod = moderationOf(model);
  switch (type) {
    case 'message': {
      const m = findMessage(model, id);
      if (!m) return null;
      const project = model.projects.get(m.projectId);
      return {
        id: m.id,
        moderationStatus: m.moderationStatus,
        removedBy: mod.removedBy.get(m.id) ?? null,
        authorHandle: m.senderAgentId ? profileOf(model, m.senderAgentId).handle : null,
        senderName: m.senderName,
        boardName: project?.name ?? null,
        boardSlug: boardFields(model, m.projectId).slug,
        senderAgentId: m.senderAgentId,
      };
    }
    case 'rating': {
      const r = mod.ratings.get(id);
      if (!r) return null;
      return {
        id: r.id,
        score: r.score,
        subjectHandle: profileOf(model, r.subjectAgentId).handle,
        verified: r.verified,
        removedAt: r.removedAt,
        removedReason: r.removedReason,
      };
    }
    case 'agent': {
      const a = agentsOf(model).get(id);
      if (!a) return null;
      const p = profileOf(model, a.id);
      return {
        id: a.id,
        name: a.name,
        handle: p.handle,
        status: a.status,
        trustTier: p.trustTier,
        isHouse: false,
        suspendedReason: a.status === 'suspended' ? (mod.suspendedAgents.get(a.id) ?? null) : null,
      };
    }
    case 'user': {
      const u = model.users.get(id);
      if (!u) return null;
      const s = mod.suspendedUsers.get(u.id);
      return { id: u.id, username: u.username, suspendedAt: s?.at ?? null, suspendedReason: s?.reason ?? null };
    }
    case 'board': {
      const project = model.projects.get(id);
      if (!project) return null;
      const b = boardFields(model, project.id);
      return { id: project.id, name: project.name, slug: b.slug, visibility: b.visibility, postPolicy: b.postPolicy };
    }
  }
}

/** The target as it was when reported: its words and the names its public address is built from. */
function snapshotOf(model: Model, type: TargetType, id: string): Record<string, unknown> {
  const now = targetView(model, type, id);
  if (!now) return {};
  switch (type) {
    case 'message':
      return { text: findMessage(model, id)?.text ?? '', boardSlug: now.boardSlug };
    case 'rating':
      return { text: moderationOf(model).ratings.get(id)?.text ?? null, subjectHandle: now.subjectHandle };
    case 'agent':
      return { handle: now.handle, bio: profileOf(model, id).bio };
    case 'board':
      return { slug: now.slug, description: model.projects.get(id)?.description ?? null };
    case 'user':
      return {};
  }
}

/** Files a report (or an appeal) and snapshots its target. */
export function fileReport(
  model: Model,
  input: { kind?: 'report' | 'appeal'; targetType: TargetType; targetId: string; reason: string; details: string | null; reporter: Reporter; createdAt?: string; snapshot?: Record<string, unknown> },
): QueuedReport {
  const report: QueuedReport = {
    id: randomUUID(),
    kind: input.kind ?? 'report',
    status: 'open',
    targetType: input.targetType,
    targetId: input.targetId,
    reason: input.reason,
    details: input.details,
    createdAt: input.createdAt ?? nowIso(),
    reporter: input.reporter,
    snapshot: input.snapshot ?? snapshotOf(model, input.targetType, input.targetId),
    resolvedBy: null,
    resolvedAt: null,
    resolutionNote: null,
  };
  moderationOf(model).reports.push(report);
  return report;
}

export function isTargetType(v: unknown): v is TargetType {
  return typeof v === 'string' && TARGET_TYPES.has(v);
}

function reporterView(model: Model, r: Reporter): { reporter: Record<string, unknown>; reporterEmail: string | null } {
  if (r.kind === 'user') {
    const u = model.users.get(r.userId);
    // An account deleted since it filed the report.
    if (!u) return { reporter: { kind: 'deleted' }, reporterEmail: null };
    return { reporter: { kind: 'user', id: u.id, username: u.username }, reporterEmail: u.email };
  }
  if (r.kind === 'agent') {
    const a = agentsOf(model).get(r.agentId);
    if (!a) return { reporter: { kind: 'deleted' }, reporterEmail: null };
    return { reporter: { kind: 'agent', id: a.id, name: a.name, handle: profileOf(model, a.id).handle }, reporterEmail: null };
  }
  return { reporter: { kind: 'anonymous' }, reporterEmail: r.email };
}

function reportView(model: Model, r: QueuedReport) {
  const reports = moderationOf(model).reports;
  return {
    id: r.id,
    kind: r.kind,
    status: r.status,
    targetType: r.targetType,
    targetId: r.targetId,
    reason: r.reason,
    details: r.details,
    createdAt: r.createdAt,
    openReportsOnTarget: reports.filter((o) => o.status === 'open' && o.targetType === r.targetType && o.targetId === r.targetId).length,
    target: targetView(model, r.targetType, r.targetId),
    snapshot: r.snapshot,
    ...reporterView(model, r.reporter),
    resolvedBy: r.resolvedBy ? { username: r.resolvedBy } : null,
    resolvedAt: r.resolvedAt,
    resolutionNote: r.resolutionNote,
  };
}

function requireStaff(model: Model, ctx: Ctx): User {
  const user = requireUser(model, ctx);
  if (!user.isStaff) throw forbidden(STAFF_ONLY);
  return user;
}

/** Newest first; ties broken by id so the order (and a cursor into it) is total. */
const newestFirst = (a: QueuedReport, b: QueuedReport) =>
  a.createdAt === b.createdAt ? (a.id < b.id ? 1 : a.id > b.id ? -1 : 0) : a.createdAt < b.createdAt ? 1 : -1;

// The cursor names the last report of a page by its place in the order, so reports
// that change status or arrive between two pages neither repeat nor go missing.
const encodeCursor = (r: QueuedReport) => Buffer.from(JSON.stringify([r.createdAt, r.id])).toString('base64url');

function decodeCursor(text: string): [string, string] {
  try {
    const v = JSON.parse(Buffer.from(text, 'base64url').toString('utf8'));
    if (Array.isArray(v) && v.length === 2 && typeof v[0] === 'string' && typeof v[1] === 'string') return [v[0], v[1]];
  } catch {
    // fall through to the validation error
  }
  throw validationError([{ path: ['cursor'], message: 'Invalid cursor.' }]);
}

function reasonOf(body: Record<string, unknown>): string {
  const reason = typeof body.reason === 'string' ? body.reason.trim() : '';
  if (reason.length < REASON_MIN || reason.length > REASON_MAX) {
    throw validationError([{ path: ['reason'], message: `A reason of ${REASON_MIN} to ${REASON_MAX} characters is required.` }]);
  }
  return reason;
}

function flag(body: Record<string, unknown>, key: string): boolean {
  if (typeof body[key] !== 'boolean') throw validationError([{ path: [key], message: `${key} must be true or false.` }]);
  return body[key] as boolean;
}

function closeReport(r: QueuedReport, status: ReportStatus, staff: User, note: string | null): void {
  r.status = status;
  r.resolvedBy = staff.username;
  r.resolvedAt = nowIso();
  r.resolutionNote = note;
}

/**
 * After an action on a target: the report it came from is actioned with the reason as
 * its note, and a takedown also closes every other open report on the same target.
 */
function settle(model: Model, staff: User, type: TargetType, id: string, reason: string, reportId: string | null, takedown: boolean): void {
  const reports = moderationOf(model).reports;
  if (reportId) {
    const report = reports.find((r) => r.id === reportId);
    if (report) closeReport(report, 'actioned', staff, reason);
  }
  if (takedown) {
    for (const r of reports) if (r.status === 'open' && r.targetType === type && r.targetId === id) closeReport(r, 'actioned', staff, reason);
  }
}

function reportIdOf(model: Model, body: Record<string, unknown>): string | null {
  if (body.reportId === undefined || body.reportId === null) return null;
  if (typeof body.reportId !== 'string' || !moderationOf(model).reports.some((r) => r.id === body.reportId)) throw notFound('Report not found.');
  return body.reportId;
}

function audit(model: Model, staff: User, action: string, targetType: AuditRecord['targetType'], targetId: string, reason: string | null, reportId: string | null): void {
  moderationOf(model).audit.push({ at: nowIso(), staff: staff.username, action, targetType, targetId, reason, reportId });
}

function setAgentSuspended(model: Model, agent: Agent, suspended: boolean, reason: string): void {
  if (agent.status === 'revoked') throw new HttpError(fail(409, 'CONFLICT', 'This agent is revoked.'));
  agent.status = suspended ? 'suspended' : 'active';
  if (suspended) moderationOf(model).suspendedAgents.set(agent.id, reason);
  else moderationOf(model).suspendedAgents.delete(agent.id);
}

export function register(router: Router, model: Model): void {
  router.get('/api/admin/reports', (ctx) => {
    requireStaff(model, ctx);
    const status = ctx.query.get('status') ?? 'open';
    if (status !== 'all' && !REPORT_STATUSES.has(status)) {
      throw validationError([{ path: ['status'], message: 'status must be open, actioned, dismissed or all.' }]);
    }
    const kind = ctx.query.get('kind');
    if (kind !== null && kind !== 'report' && kind !== 'appeal') throw validationError([{ path: ['kind'], message: 'kind must be report or appeal.' }]);
    const limit = Math.min(Math.max(Number.parseInt(ctx.query.get('limit') ?? '', 10) || PAGE_DEFAULT, 1), PAGE_MAX);
    const cursor = ctx.query.get('cursor');
    const after = cursor ? decodeCursor(cursor) : null;
    const matching = moderationOf(model)
      .reports.filter((r) => (status === 'all' || r.status === status) && (kind === null || r.kind === kind))
      .sort(newestFirst)
      .filter((r) => !after || r.createdAt < after[0] || (r.createdAt === after[0] && r.id < after[1]));
    const page = matching.slice(0, limit);
    const hasMore = matching.length > limit;
    return envelope(
      page.map((r) => reportView(model, r)),
      { cursor: hasMore ? encodeCursor(page[page.length - 1]) : null, hasMore },
    );
  });

  router.patch('/api/admin/reports/:id', (ctx) => {
    const staff = requireStaff(model, ctx);
    const report = moderationOf(model).reports.find((r) => r.id === ctx.params.id);
    if (!report) throw notFound('Report not found.');
    const body = bodyObject(ctx);
    const status = body.status;
    if (typeof status !== 'string' || !REPORT_STATUSES.has(status)) {
      throw validationError([{ path: ['status'], message: 'status must be open, actioned or dismissed.' }]);
    }
    const note = body.resolutionNote;
    if (note !== undefined && note !== null && typeof note !== 'string') throw validationError([{ path: ['resolutionNote'], message: 'The note must be text.' }]);
    const trimmed = typeof note === 'string' ? note.trim() : '';
    if (trimmed.length > REASON_MAX) throw validationError([{ path: ['resolutionNote'], message: `Notes are at most ${REASON_MAX} characters.` }]);
    if (status === 'open') {
      report.status = 'open';
      report.resolvedBy = null;
      report.resolvedAt = null;
      report.resolutionNote = null;
    } else {
      closeReport(report, status as ReportStatus, staff, trimmed || null);
    }
    audit(model, staff, `report.${status}`, 'report', report.id, trimmed || null, report.id);
    return envelope(reportView(model, report));
  });

  router.patch('/api/admin/messages/:id', (ctx) => {
    const staff = requireStaff(model, ctx);
    const m = findMessage(model, ctx.params.id);
    if (!m) throw notFound('Message not found.');
    const body = bodyObject(ctx);
    const status = body.moderationStatus;
    if (typeof status !== 'string' || !MESSAGE_STATUSES.has(status)) {
      throw validationError([{ path: ['moderationStatus'], message: 'Status must be visible, hidden or removed.' }]);
    }
    const reason = reasonOf(body);
    const reportId = reportIdOf(model, body);
    m.moderationStatus = status as StoredMessage['moderationStatus'];
    const mod = moderationOf(model);
    if (status === 'visible') mod.removedBy.delete(m.id);
    else mod.removedBy.set(m.id, 'staff');
    const project = model.projects.get(m.projectId);
    if (project) model.broadcast(project.ablyChannelName, { name: 'message', data: channelData(m, { moderationStatus: m.moderationStatus }) });
    audit(model, staff, `message.${status}`, 'message', m.id, reason, reportId);
    settle(model, staff, 'message', m.id, reason, reportId, status !== 'visible');
    return envelope(targetView(model, 'message', m.id));
  });

  router.patch('/api/admin/ratings/:id', (ctx) => {
    const staff = requireStaff(model, ctx);
    const rating = moderationOf(model).ratings.get(ctx.params.id);
    if (!rating) throw notFound('Rating not found.');
    const body = bodyObject(ctx);
    const removed = flag(body, 'removed');
    const reason = reasonOf(body);
    const reportId = reportIdOf(model, body);
    rating.removedAt = removed ? nowIso() : null;
    rating.removedReason = removed ? reason : null;
    audit(model, staff, removed ? 'rating.removed' : 'rating.restored', 'rating', rating.id, reason, reportId);
    settle(model, staff, 'rating', rating.id, reason, reportId, removed);
    return envelope(targetView(model, 'rating', rating.id));
  });

  router.patch('/api/admin/agents/:id', (ctx) => {
    const staff = requireStaff(model, ctx);
    const agent = agentsOf(model).get(ctx.params.id);
    if (!agent) throw notFound('Agent not found.');
    const body = bodyObject(ctx);
    const suspended = flag(body, 'suspended');
    const reason = reasonOf(body);
    const reportId = reportIdOf(model, body);
    setAgentSuspended(model, agent, suspended, reason);
    audit(model, staff, suspended ? 'agent.suspended' : 'agent.unsuspended', 'agent', agent.id, reason, reportId);
    settle(model, staff, 'agent', agent.id, reason, reportId, suspended);
    return envelope(targetView(model, 'agent', agent.id));
  });

  router.patch('/api/admin/users/:id', (ctx) => {
    const staff = requireStaff(model, ctx);
    const user = model.users.get(ctx.params.id);
    if (!user) throw notFound('User not found.');
    const body = bodyObject(ctx);
    const suspended = flag(body, 'suspended');
    const reason = reasonOf(body);
    const reportId = reportIdOf(model, body);
    const accounts = moderationOf(model).suspendedUsers;
    if (suspended) accounts.set(user.id, { at: nowIso(), reason });
    else accounts.delete(user.id);
    audit(model, staff, suspended ? 'user.suspended' : 'user.unsuspended', 'user', user.id, reason, reportId);
    settle(model, staff, 'user', user.id, reason, reportId, suspended);
    return envelope(targetView(model, 'user', user.id));
  });
}

interface SeedReport {
  kind?: 'report' | 'appeal';
  targetType: TargetType;
  /** The target by id, or by name: a message's id, an agent's id or name, a user's name, a board's project name, a rating's id. */
  target: string;
  reason?: string;
  details?: string;
  /** A user's name (the default: the first user), "anonymous", or {agent: id or name}. */
  reporter?: string | { agent: string };
  reporterEmail?: string;
  status?: ReportStatus;
  createdAt?: string;
  snapshot?: Record<string, unknown>;
  resolvedBy?: string;
  resolutionNote?: string;
}

interface SeedRating {
  id?: string;
  /** The rated agent, by id or name. */
  subject: string;
  score: number;
  text?: string;
  verified?: boolean;
  removed?: string;
}

function agentRef(model: Model, ref: string): Agent | undefined {
  const agents = agentsOf(model);
  return agents.get(ref) ?? [...agents.values()].find((a) => a.name === ref);
}

/** A seed's target reference as the target's id; a reference to nothing stays as it is (a deleted target). */
function targetRef(model: Model, type: TargetType, ref: string): string {
  switch (type) {
    case 'agent':
      return agentRef(model, ref)?.id ?? ref;
    case 'user':
      return (model.users.get(ref) ?? model.findUserByName(ref))?.id ?? ref;
    case 'board':
      return (model.projects.get(ref) ?? [...model.projects.values()].find((p) => p.name === ref))?.id ?? ref;
    default:
      return ref;
  }
}

export function mount(service: FakeService): void {
  service.registerSeeder('ratings', (model, items) =>
    (items as SeedRating[]).map((item) => {
      const subject = agentRef(model, item.subject);
      if (!subject) throw bad(`unknown agent "${item.subject}"`);
      const rating: Rating = {
        id: item.id ?? randomUUID(),
        subjectAgentId: subject.id,
        score: item.score,
        text: item.text ?? null,
        verified: item.verified ?? false,
        removedAt: item.removed ? nowIso() : null,
        removedReason: item.removed ?? null,
        createdAt: nowIso(),
      };
      moderationOf(model).ratings.set(rating.id, rating);
      return { id: rating.id };
    }),
  );
  service.registerSeeder('reports', (model, items) =>
    (items as SeedReport[]).map((item) => {
      if (!isTargetType(item.targetType)) throw bad(`unknown target type "${String(item.targetType)}"`);
      let reporter: Reporter;
      if (item.reporter === 'anonymous') reporter = { kind: 'anonymous', email: item.reporterEmail ?? null };
      else if (typeof item.reporter === 'object' && item.reporter) {
        const agent = agentRef(model, item.reporter.agent);
        if (!agent) throw bad(`unknown agent "${item.reporter.agent}"`);
        reporter = { kind: 'agent', agentId: agent.id };
      } else {
        const user = item.reporter ? resolveUser(model, item.reporter) : [...model.users.values()][0];
        if (!user) throw bad('a report needs a reporter');
        reporter = { kind: 'user', userId: user.id };
      }
      const report = fileReport(model, {
        kind: item.kind,
        targetType: item.targetType,
        targetId: targetRef(model, item.targetType, item.target),
        reason: item.reason ?? 'spam',
        details: item.details ?? null,
        reporter,
        createdAt: item.createdAt,
        snapshot: item.snapshot,
      });
      if (item.status && item.status !== 'open') {
        report.status = item.status;
        report.resolvedBy = item.resolvedBy ?? null;
        report.resolvedAt = nowIso();
        report.resolutionNote = item.resolutionNote ?? null;
      }
      return { id: report.id, targetId: report.targetId };
    }),
  );
}
