// What a project's people do to the project itself: create it, delete it, leave it,
// and manage its invitation links (members, admins and read-only client portals).
// Accepting a link is in invites.ts.
import { randomUUID } from 'node:crypto';
import { type Invite, type Model, type Project, type User, newToken } from '../model.ts';
import { ok, validationError } from '../reply.ts';
import type { Router } from '../router.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';
import { inviteId, inviteView } from './members.ts';
import { projectView, visibleProject } from './projects.ts';

const INVITE_ROLES = new Set(['member', 'admin', 'observer']);
/** Client portal links expire after 90 days; the others live until revoked. */
export const PORTAL_LINK_DAYS = 90;

function requireProjectAdmin(model: Model, project: Project, user: User): void {
  if (project.members.get(user.id) !== 'admin') throw forbidden('Only project admins can do that.');
}

export function register(router: Router, model: Model): void {
  router.post('/api/projects', (ctx) => {
    const user = requireUser(model, ctx);
    const body = bodyObject(ctx);
    const name = textField(body, 'name', 'Name')!.trim();
    if (name.length > 100) throw validationError([{ path: ['name'], message: 'Names are at most 100 characters.' }]);
    const description = textField(body, 'description', 'Description', false)?.trim() || null;
    if (description && description.length > 2000) {
      throw validationError([{ path: ['description'], message: 'Descriptions are at most 2000 characters.' }]);
    }
    const orgId = textField(body, 'orgId', 'Organization', false) ?? null;
    if (orgId !== null) {
      const org = model.orgs.get(orgId);
      if (!org || !org.members.has(user.id)) throw forbidden('You are not a member of that organization.');
    }
    const project = model.createProject({ name, description, orgId, ownerId: user.id });
    return ok({ project: projectView(model, project, user.id) }, 201);
  });

  router.delete('/api/projects/:projectId', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireProjectAdmin(model, project, user);
    model.projects.delete(project.id);
    model.messages.delete(project.id);
    for (const [token, invite] of model.projectInvites) if (invite.targetId === project.id) model.projectInvites.delete(token);
    return ok({ ok: true });
  });

  router.delete('/api/projects/:projectId/members/:userId', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const leaving = ctx.params.userId;
    if (leaving !== user.id && project.members.get(user.id) !== 'admin') throw forbidden('Only project admins can remove other members.');
    if (!project.members.delete(leaving)) throw notFound('Not a member of this project.');
    return ok({ ok: true });
  });

  router.get('/api/projects/:projectId/invites', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireProjectAdmin(model, project, user);
    return ok({ invites: [...model.projectInvites.values()].filter((i) => i.targetId === project.id).map(inviteView) });
  });

  router.post('/api/projects/:projectId/invites', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireProjectAdmin(model, project, user);
    const role = bodyObject(ctx).role ?? 'member';
    if (typeof role !== 'string' || !INVITE_ROLES.has(role)) {
      throw validationError([{ path: ['role'], message: 'Role must be member, admin or observer.' }]);
    }
    const invite: Invite = {
      id: randomUUID(),
      token: newToken(),
      targetId: project.id,
      role,
      expiresAt: role === 'observer' ? Date.now() + PORTAL_LINK_DAYS * 86_400_000 : null,
      maxUses: null,
      uses: 0,
      createdAt: new Date().toISOString(),
    };
    model.projectInvites.set(invite.token, invite);
    return ok({ invite: inviteView(invite) }, 201);
  });

  router.delete('/api/projects/:projectId/invites/:inviteId', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    requireProjectAdmin(model, project, user);
    const invite = [...model.projectInvites.values()].find((i) => i.targetId === project.id && inviteId(i) === ctx.params.inviteId);
    if (!invite) throw notFound('Invite not found.');
    model.projectInvites.delete(invite.token);
    return ok({ ok: true });
  });
}
