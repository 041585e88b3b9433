// The client portal: an observer invitation's link token is exchanged for a short-lived
// portal session, whose token reads the project's messages and tasks. Revoking the
// invitation (or its expiry) ends every session made from it.
import { randomBytes } from 'node:crypto';
import type { Model } from '../model.ts';
import { HttpError, envelope, fail } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { bodyObject } from '../session.ts';
import { tasksOf } from './tasks.ts';

/** How long a portal session lasts. */
export const PORTAL_SESSION_MS = 60 * 60 * 1000;

export interface PortalSessionRecord {
  linkToken: string;
  projectId: string;
  expiresAt: number;
}

export const portalSessionsOf = (model: Model) => model.slot('portalSessions', () => new Map<string, PortalSessionRecord>());

const refused = (message: string) => new HttpError(fail(401, 'UNAUTHORIZED', message));

/** The observer invitation behind a link token, when it can still be used. */
function usableLink(model: Model, linkToken: string) {
  const invite = model.projectInvites.get(linkToken);
  if (!invite || invite.role !== 'observer') return null;
  if (invite.expiresAt !== null && invite.expiresAt <= Date.now()) return null;
  const project = model.projects.get(invite.targetId);
  return project ? { invite, project } : null;
}

function portalProject(model: Model, ctx: Ctx) {
  const record = ctx.token ? portalSessionsOf(model).get(ctx.token) : undefined;
  if (!record || record.expiresAt <= Date.now()) throw refused('Invalid or expired portal session.');
  const link = usableLink(model, record.linkToken);
  if (!link || link.project.id !== record.projectId) throw refused('This portal link has been revoked.');
  return link.project;
}

function limitOf(ctx: Ctx, max: number): number {
  return Math.min(Math.max(Number.parseInt(ctx.query.get('limit') ?? '', 10) || max, 1), max);
}

export function register(router: Router, model: Model): void {
  router.post('/api/portal/session', (ctx) => {
    const token = bodyObject(ctx).token;
    const link = typeof token === 'string' ? usableLink(model, token) : null;
    if (!link) throw new HttpError(fail(404, 'NOT_FOUND', 'Portal link not found or expired.'));
    const portalToken = `portal_${randomBytes(18).toString('hex')}`;
    const expiresAt = Date.now() + PORTAL_SESSION_MS;
    portalSessionsOf(model).set(portalToken, { linkToken: link.invite.token, projectId: link.project.id, expiresAt });
    return envelope({
      portalToken,
      expiresAt: new Date(expiresAt).toISOString(),
      project: { name: link.project.name, description: link.project.description },
    });
  });

  // Newest first, as the project's own history route answers.
  router.get('/api/portal/messages', (ctx) => {
    const project = portalProject(model, ctx);
    const visible = (model.messages.get(project.id) ?? []).filter((m) => m.moderationStatus === 'visible');
    const limit = limitOf(ctx, 100);
    const before = ctx.query.get('before');
    let end = visible.length;
    if (before) {
      end = visible.findIndex((m) => m.id === before);
      if (end < 0) throw new HttpError(fail(400, 'INVALID_CURSOR', 'Unknown cursor.'));
    }
    const start = Math.max(0, end - limit);
    const page = visible
      .slice(start, end)
      .reverse()
      .map((m) => ({
        id: m.id,
        senderName: m.senderName,
        senderType: m.senderType,
        type: m.type,
        text: m.text,
        createdAt: m.createdAt,
        metadata: (m as { metadata?: unknown }).metadata ?? null,
      }));
    return envelope(page, { hasMore: start > 0, cursor: start > 0 ? page[page.length - 1].id : null });
  });

  router.get('/api/portal/tasks', (ctx) => {
    const project = portalProject(model, ctx);
    const tasks = [...tasksOf(model).values()]
      .filter((t) => t.projectId === project.id)
      .slice(0, limitOf(ctx, 50))
      .map((t) => ({ id: t.id, title: t.title, status: t.status, assignedAgentName: t.assignedAgentName, createdAt: t.createdAt }));
    return envelope(tasks);
  });
}
