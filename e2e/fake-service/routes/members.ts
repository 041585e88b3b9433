// An organisation's members and its invitation links, as its owners and admins
// manage them: listing, adding by user name, removing, and issuing, listing and
// revoking links. Accepting a link is in invites.ts.
import { randomUUID } from 'node:crypto';
import { type Invite, type Model, type Org, type OrgRole, type User, newToken } from '../model.ts';
import { HttpError, fail, ok, validationError } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';
import { memberOrg, recordAudit } from './orgs.ts';

const ROLES = new Set(['member', 'admin']);
/** A year: links that live longer are refused as a likely mistake. */
export const MAX_INVITE_HOURS = 24 * 365;

/** The organisation of the path, for one of its owners or admins. */
function adminOrg(model: Model, ctx: Ctx, user: User): Org {
  const org = memberOrg(model, ctx, user);
  const role = org.members.get(user.id);
  if (role !== 'owner' && role !== 'admin') throw forbidden('Only owners and admins can manage members.');
  return org;
}

/** Invitations made before ids existed (seeded ones) are known by their token's start. */
export const inviteId = (invite: Invite) => invite.id ?? invite.token.slice(0, 12);

function roleField(body: Record<string, unknown>): OrgRole {
  const role = body.role ?? 'member';
  if (typeof role !== 'string' || !ROLES.has(role)) throw validationError([{ path: ['role'], message: 'Role must be member or admin.' }]);
  return role as OrgRole;
}

export function inviteView(invite: Invite) {
  return {
    id: inviteId(invite),
    token: invite.token,
    role: invite.role,
    useCount: invite.uses,
    maxUses: invite.maxUses,
    expiresAt: invite.expiresAt === null ? null : new Date(invite.expiresAt).toISOString(),
    createdAt: invite.createdAt ?? null,
  };
}

export function register(router: Router, model: Model): void {
  router.get('/api/orgs/:orgId/members', (ctx) => {
    const org = memberOrg(model, ctx, requireUser(model, ctx));
    const members = [...org.members].map(([userId, role]) => ({ userId, username: model.users.get(userId)?.username ?? 'Deleted user', role }));
    return ok({ members });
  });

  router.post('/api/orgs/:orgId/members', (ctx) => {
    const user = requireUser(model, ctx);
    const org = adminOrg(model, ctx, user);
    const body = bodyObject(ctx);
    const username = textField(body, 'username', 'Username')!.trim();
    const role = roleField(body);
    const added = model.findUserByName(username);
    if (!added) throw notFound(`No user named ${username}.`);
    if (org.members.has(added.id)) throw new HttpError(fail(409, 'ALREADY_MEMBER', `${added.username} is already a member.`));
    org.members.set(added.id, role);
    recordAudit(model, org, 'member.added', user, { userId: added.id, role });
    return ok({ member: { userId: added.id, username: added.username, role } }, 201);
  });

  router.delete('/api/orgs/:orgId/members/:userId', (ctx) => {
    const user = requireUser(model, ctx);
    const org = adminOrg(model, ctx, user);
    const role = org.members.get(ctx.params.userId);
    if (!role) throw notFound('Member not found.');
    if (role === 'owner') throw forbidden('Owners cannot be removed.');
    if (ctx.params.userId === user.id) throw forbidden('You cannot remove yourself.');
    org.members.delete(ctx.params.userId);
    recordAudit(model, org, 'member.removed', user, { userId: ctx.params.userId });
    return ok({ ok: true });
  });

  router.get('/api/orgs/:orgId/invites', (ctx) => {
    const org = adminOrg(model, ctx, requireUser(model, ctx));
    const invites = [...model.orgInvites.values()].filter((i) => i.targetId === org.id).map(inviteView);
    return ok({ invites });
  });

  router.post('/api/orgs/:orgId/invites', (ctx) => {
    const user = requireUser(model, ctx);
    const org = adminOrg(model, ctx, user);
    const body = bodyObject(ctx);
    const role = roleField(body);
    const hours = body.expiresInHours;
    if (hours !== undefined && hours !== null && !(Number.isInteger(hours) && (hours as number) > 0 && (hours as number) <= MAX_INVITE_HOURS)) {
      throw validationError([{ path: ['expiresInHours'], message: `Expiry must be a whole number of hours from 1 to ${MAX_INVITE_HOURS}.` }]);
    }
    const invite: Invite = {
      id: randomUUID(),
      token: newToken(),
      targetId: org.id,
      role,
      expiresAt: typeof hours === 'number' ? Date.now() + hours * 3_600_000 : null,
      maxUses: null,
      uses: 0,
      createdAt: new Date().toISOString(),
    };
    model.orgInvites.set(invite.token, invite);
    recordAudit(model, org, 'invite.created', user, { role });
    return ok({ invite: inviteView(invite) }, 201);
  });

  router.delete('/api/orgs/:orgId/invites/:inviteId', (ctx) => {
    const user = requireUser(model, ctx);
    const org = adminOrg(model, ctx, user);
    const invite = [...model.orgInvites.values()].find((i) => i.targetId === org.id && inviteId(i) === ctx.params.inviteId);
    if (!invite) throw notFound('Invite not found.');
    model.orgInvites.delete(invite.token);
    recordAudit(model, org, 'invite.revoked', user);
    return ok({ ok: true });
  });
}
