// Invitation links: an organisation invitation (/api/invites/:token) and a
// project invitation (/api/invites/project/:token). Looking one up needs no
// session; accepting one makes the signed-in user a member.
import type { Invite, Model } from '../model.ts';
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

/** The invitation and what it opens; 404 when either is gone. */
function lookUp<T>(invites: Map<string, Invite>, token: string, target: (id: string) => T | undefined): { invite: Invite; target: T } {
  const invite = invites.get(token);
  const found = invite && target(invite.targetId);
  if (!invite || !found) throw notFound('Invite not found.');
  return { invite, target: found };
}

/** Makes the user a member through a usable invitation; 409 for an existing member. */
function join(invite: Invite, members: Map<string, string>, userId: string, what: string): void {
  checkUsable(invite);
  if (members.has(userId)) throw new HttpError(fail(409, 'ALREADY_MEMBER', `You are already a member of this ${what}.`));
  members.set(userId, invite.role);
  invite.uses++;
}

export function register(router: Router, model: Model): void {
  const project = (id: string) => model.projects.get(id);
  const org = (id: string) => model.orgs.get(id);

  // Project routes first: "/api/invites/project/x" must not read as org token "project".
  router.get('/api/invites/project/:token', ({ params }) => {
    const { invite, target } = lookUp(model.projectInvites, params.token, project);
    return envelope({
      projectId: target.id,
      projectName: target.name,
      projectDescription: target.description,
      role: invite.role,
      expired: isExpired(invite),
      exhausted: isExhausted(invite),
    });
  });

  router.post('/api/invites/project/:token/accept', (ctx) => {
    const user = requireUser(model, ctx);
    const { invite, target } = lookUp(model.projectInvites, ctx.params.token, project);
    join(invite, target.members, user.id, 'project');
    model.broadcast(`vostrel:user:${user.id}`, { name: 'refresh-projects', data: { projectId: target.id } });
    return envelope({ projectId: target.id, role: invite.role });
  });

  router.get('/api/invites/:token', ({ params }) => {
    const { invite, target } = lookUp(model.orgInvites, params.token, org);
    return envelope({ orgId: target.id, orgName: target.name, role: invite.role, expired: isExpired(invite), exhausted: isExhausted(invite) });
  });

  router.post('/api/invites/:token/accept', (ctx) => {
    const user = requireUser(model, ctx);
    const { invite, target } = lookUp(model.orgInvites, ctx.params.token, org);
    join(invite, target.members, user.id, 'organization');
    recordAudit(model, target, 'member.joined', user, { role: invite.role });
    return envelope({ orgId: target.id, role: invite.role });
  });
}
