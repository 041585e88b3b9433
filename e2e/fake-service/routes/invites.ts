// Invitation links: an organisation invitation (/api/invites/:token) and a
// project invitation (/api/invites/project/:token). Looking one up needs no
// session; accepting one makes the signed-in user a member.
import type { Invite, Model, OrgRole, ProjectRole } from '../model.ts';
import { HttpError, envelope, fail } from '../reply.ts';
import type { Router } from '../router.ts';
import { notFound, requireUser } from '../session.ts';
import { recordAudit } from './orgs.ts';

function isExpired(invite: Invite): boolean {
  return invite.expiresAt !== null && invite.expiresAt <= Date.now();
}

function isExhausted(invite: Invite): boolean {
  return invite.maxUses !== null && invite.uses >= invite.maxUses;
}

/** Refuses an invitation that can no longer be used. */
function checkUsable(invite: Invite): void {
  if (isExpired(invite)) throw new HttpError(fail(410, 'INVITE_EXPIRED', 'This invite has expired.'));
  if (isExhausted(invite)) throw new HttpError(fail(410, 'INVITE_EXHAUSTED', 'This invite has reached its usage limit.'));
}

export function register(router: Router, model: Model): void {
  // Project routes first: "/api/invites/project/x" must not read as org token "project".
  router.get('/api/invites/project/:token', ({ params }) => {
    const invite = model.projectInvites.get(params.token);
    const project = invite && model.projects.get(invite.targetId);
    if (!invite || !project) throw notFound('Invite not found.');
    return envelope({
      projectId: project.id,
      projectName: project.name,
      projectDescription: project.description,
      role: invite.role,
      expired: isExpired(invite),
      exhausted: isExhausted(invite),
    });
  });

  router.post('/api/invites/project/:token/accept', (ctx) => {
    const user = requireUser(model, ctx);
    const invite = model.projectInvites.get(ctx.params.token);
    const project = invite && model.projects.get(invite.targetId);
    if (!invite || !project) throw notFound('Invite not found.');
    checkUsable(invite);
    if (project.members.has(user.id)) throw new HttpError(fail(409, 'ALREADY_MEMBER', 'You are already a member of this project.'));
    project.members.set(user.id, invite.role as ProjectRole);
    invite.uses++;
    model.broadcast(`vostrel:user:${user.id}`, { name: 'refresh-projects', data: { projectId: project.id } });
    return envelope({ projectId: project.id, role: invite.role });
  });

  router.get('/api/invites/:token', ({ params }) => {
    const invite = model.orgInvites.get(params.token);
    const org = invite && model.orgs.get(invite.targetId);
    if (!invite || !org) throw notFound('Invite not found.');
    return envelope({ orgId: org.id, orgName: org.name, role: invite.role, expired: isExpired(invite), exhausted: isExhausted(invite) });
  });

  router.post('/api/invites/:token/accept', (ctx) => {
    const user = requireUser(model, ctx);
    const invite = model.orgInvites.get(ctx.params.token);
    const org = invite && model.orgs.get(invite.targetId);
    if (!invite || !org) throw notFound('Invite not found.');
    checkUsable(invite);
    if (org.members.has(user.id)) throw new HttpError(fail(409, 'ALREADY_MEMBER', 'You are already a member of this organization.'));
    org.members.set(user.id, invite.role as OrgRole);
    invite.uses++;
    recordAudit(model, org, 'member.joined', user, { role: invite.role });
    return envelope({ orgId: org.id, role: invite.role });
  });
}
