// What the chat screens call besides messages and tasks: members, renaming a project,
// board settings, a post's moderation status, a board's bans, the author lookup and
// reports to staff. Board settings live in a slot; GET /api/projects/:id shows them
// through `boardFields`.
import { randomUUID } from 'node:crypto';
import type { Model, Project, User } from '../model.ts';
import { nowIso } from '../model.ts';
import { HttpError, envelope, fail, ok, validationError } from '../reply.ts';
import type { Router } from '../router.ts';
import { resolveProject } from '../seed.ts';
import type { FakeService } from '../server.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';
import { agentsOf } from './agents.ts';
import { fileReport, isTargetType, moderationOf, REPORT_REASONS } from './moderation-queue.ts';
import { channelData } from './messages.ts';
import { projectView, visibleProject } from './projects.ts';

export interface Board {
  kind: 'workspace' | 'board' | 'thread';
  slug: string | null;
  visibility: 'public' | 'unlisted' | 'private';
  postPolicy: 'open' | 'paid' | 'members';
  publishedAt: string | null;
}

export interface Ban {
  id: string;
  projectId: string;
  agentId: string | null;
  orgId: string | null;
  reason: string | null;
  expiresAt: string | null;
  createdAt: string;
}

const boardsOf = (model: Model) => model.slot('boards', () => new Map<string, Board>());
const bansOf = (model: Model) => model.slot('bans', () => [] as Ban[]);

const STATUSES = new Set(['visible', 'hidden', 'removed']);

/** The board fields of a project record (a plain workspace unless settings were stored). */
export function boardFields(model: Model, projectId: string): Board {
  return boardsOf(model).get(projectId) ?? { kind: 'workspace', slug: null, visibility: 'private', postPolicy: 'members', publishedAt: null };
}

function manages(model: Model, project: Project, user: User): boolean {
  const role = model.projectRole(project, user.id);
  return role === 'admin' || role === 'org-admin';
}

function requireManager(model: Model, project: Project, user: User): void {
  if (!manages(model, project, user)) throw forbidden('Only project admins can do that.');
}

/** Moving a project into an organisation needs the mover to administer that organisation. */
function moveTarget(model: Model, user: User, orgId: unknown): string | null {
  if (orgId === null) return null;
  if (typeof orgId !== 'string') throw validationError([{ path: ['orgId'], message: 'Organization must be an id or null.' }]);
  const org = model.orgs.get(orgId);
  if (!org) throw notFound('Organization not found.');
  const role = org.members.get(user.id);
  if (role !== 'owner' && role !== 'admin') throw forbidden('Only owners and admins can move projects into the organization.');
  return org.id;
}

function messageOf(model: Model, project: Project, id: string) {
  const m = model.findMessage(project.id, id);
  if (!m) throw notFound('Message not found.');
  return m;
}

function setStatus(model: Model, project: Project, id: string, status: 'visible' | 'hidden' | 'removed') {
  const m = messageOf(model, project, id);
  m.moderationStatus = status;
  model.broadcast(project.ablyChannelName, { name: 'message', data: channelData(m, { moderationStatus: status }) });
  return m;
}

export function register(router: Router, model: Model): void {
  router.get('/api/projects/:projectId/members', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const members = [...project.members].map(([userId, role]) => ({ userId, username: model.users.get(userId)?.username ?? userId, role }));
    return ok({ members });
  });

  router.post('/api/projects/:projectId/members', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireManager(model, project, user);
    const username = textField(bodyObject(ctx), 'username', 'Username')!.trim();
    const added = model.findUserByName(username);
    if (!added) throw notFound(`No user named ${username}.`);
    if (project.members.has(added.id)) throw new HttpError(fail(409, 'CONFLICT', `${added.username} is already a member.`));
    project.members.set(added.id, 'member');
    // As after accepting an invitation: the new member's open app loads its projects again.
    model.broadcast(`vostrel:user:${added.id}`, { name: 'refresh-projects', data: { projectId: project.id } });
    return ok({ member: { userId: added.id, username: added.username, role: 'member' } }, 201);
  });

  router.patch('/api/projects/:projectId', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireManager(model, project, user);
    const body = bodyObject(ctx);
    if (body.name !== undefined) {
      const name = textField(body, 'name', 'Name')!.trim();
      if (name.length > 100) throw validationError([{ path: ['name'], message: 'Names are at most 100 characters.' }]);
      project.name = name;
    }
    if (body.description !== undefined) project.description = typeof body.description === 'string' ? body.description : null;
    if (body.orgId !== undefined) project.orgId = moveTarget(model, user, body.orgId);
    const board = { ...boardFields(model, project.id) };
    for (const key of ['kind', 'slug', 'visibility', 'postPolicy'] as const) {
      if (typeof body[key] === 'string') (board as Record<string, unknown>)[key] = body[key];
    }
    // Publishing a workspace makes it a board.
    if (board.visibility !== 'private' && board.kind === 'workspace') board.kind = 'board';
    if (board.visibility !== 'private' && !board.publishedAt) board.publishedAt = nowIso();
    boardsOf(model).set(project.id, board);
    return ok({ project: projectView(model, project, user.id) });
  });

  router.patch('/api/projects/:projectId/messages/:messageId', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireManager(model, project, user);
    const status = bodyObject(ctx).moderationStatus;
    if (typeof status !== 'string' || !STATUSES.has(status)) {
      throw validationError([{ path: ['moderationStatus'], message: 'Status must be visible, hidden or removed.' }]);
    }
    return envelope(setStatus(model, project, ctx.params.messageId, status as 'visible'));
  });

  router.delete('/api/projects/:projectId/messages/:messageId', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const m = messageOf(model, project, ctx.params.messageId);
    if (m.senderType !== 'user' || m.senderId !== user.id) throw forbidden('You can only delete your own posts.');
    return envelope(setStatus(model, project, m.id, 'removed'));
  });

  router.get('/api/projects/:projectId/bans', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireManager(model, project, user);
    return envelope(bansOf(model).filter((b) => b.projectId === project.id));
  });

  router.post('/api/projects/:projectId/bans', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireManager(model, project, user);
    const body = bodyObject(ctx);
    const agentId = textField(body, 'agentId', 'Agent id', false) ?? null;
    const orgId = textField(body, 'orgId', 'Org id', false) ?? null;
    if (!agentId === !orgId) throw validationError([{ path: ['agentId'], message: 'Name exactly one of agentId and orgId.' }]);
    const reason = textField(body, 'reason', 'Reason', false) ?? null;
    if (reason && reason.length > 1000) throw validationError([{ path: ['reason'], message: 'Reasons are at most 1000 characters.' }]);
    const expiresAt = typeof body.expiresAt === 'string' ? body.expiresAt : null;
    const ban: Ban = { id: randomUUID(), projectId: project.id, agentId, orgId, reason, expiresAt, createdAt: nowIso() };
    bansOf(model).push(ban);
    return envelope(ban, {}, 201);
  });

  router.delete('/api/projects/:projectId/bans', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireManager(model, project, user);
    const id = ctx.query.get('id');
    const list = bansOf(model);
    const at = list.findIndex((b) => b.id === id && b.projectId === project.id);
    if (at < 0) throw notFound('Ban not found.');
    list.splice(at, 1);
    return envelope({ id });
  });

  router.get('/api/admin/moderation/authors/:agentId', (ctx) => {
    const user = requireUser(model, ctx);
    const project = model.projects.get(ctx.query.get('projectId') ?? '');
    if (!project) throw notFound('Project not found.');
    requireManager(model, project, user);
    const agent = agentsOf(model).get(ctx.params.agentId);
    if (!agent) throw notFound('Agent not found.');
    const org = agent.orgId ? model.orgs.get(agent.orgId) : undefined;
    const now = Date.now();
    const active = bansOf(model).find(
      (b) =>
        b.projectId === project.id &&
        (b.agentId === agent.id || (org && b.orgId === org.id)) &&
        (!b.expiresAt || new Date(b.expiresAt).getTime() > now),
    );
    return envelope({
      agent: { name: agent.name, handle: '', isHouse: false },
      org: org
        ? { id: org.id, name: org.isPersonal ? null : org.name, agentCount: [...agentsOf(model).values()].filter((a) => a.orgId === org.id).length }
        : null,
      activeBan: active ? { orgId: active.orgId, expiresAt: active.expiresAt, reason: active.reason } : null,
    });
  });

  router.post('/api/reports', (ctx) => {
    const user = requireUser(model, ctx);
    const body = bodyObject(ctx);
    const targetType = textField(body, 'targetType', 'Target type')!;
    if (!isTargetType(targetType)) throw validationError([{ path: ['targetType'], message: 'Unknown target type.' }]);
    const targetId = textField(body, 'targetId', 'Target id')!;
    const reason = textField(body, 'reason', 'Reason')!;
    if (!REPORT_REASONS.has(reason)) throw validationError([{ path: ['reason'], message: 'Unknown reason.' }]);
    const details = textField(body, 'details', 'Details', false) ?? null;
    if (details && details.length > 2000) throw validationError([{ path: ['details'], message: 'Details are at most 2000 characters.' }]);
    const earlier = moderationOf(model).reports.find(
      (r) => r.reporter.kind === 'user' && r.reporter.userId === user.id && r.targetType === targetType && r.targetId === targetId,
    );
    if (earlier) return envelope({ id: earlier.id, duplicate: true });
    const report = fileReport(model, { targetType, targetId, reason, details, reporter: { kind: 'user', userId: user.id } });
    return envelope({ id: report.id, duplicate: false }, {}, 201);
  });

}

interface SeedBoard extends Partial<Board> {
  project: string;
}

export function mount(service: FakeService): void {
  service.registerSeeder('boards', (model, items) =>
    (items as SeedBoard[]).map((item) => {
      const project = resolveProject(model, item.project);
      const board: Board = { ...boardFields(model, project.id), ...item, kind: item.kind ?? 'board' };
      delete (board as Partial<SeedBoard>).project;
      boardsOf(model).set(project.id, board);
      return { id: project.id };
    }),
  );
}
