// The signed-in user's own account: terms acceptance, the data export (three a
// day), and account deletion with its terms (what goes, what stays, what blocks).
import { TERMS_VERSION, type Model, type User, verifyPassword } from '../model.ts';
import { HttpError, envelope, fail, ok } from '../reply.ts';
import type { Router } from '../router.ts';
import { bodyObject, requireUser } from '../session.ts';
import { accountView } from './auth.ts';

export const EXPORTS_PER_DAY = 3;

export function deletionTerms(model: Model, user: User) {
  const blockers: { orgId: string; message: string }[] = [];
  const orgsToDelete: { id: string; name: string; projectCount: number; sharedProjectCount: number }[] = [];
  const orgsToTransfer: { id: string; name: string }[] = [];
  const orgsToLeave: { id: string; name: string }[] = [];
  for (const org of model.orgsOf(user.id)) {
    const role = org.members.get(user.id);
    const others = [...org.members].filter(([id]) => id !== user.id);
    if (role !== 'owner') {
      orgsToLeave.push({ id: org.id, name: org.name });
    } else if (others.some(([, r]) => r === 'owner')) {
      orgsToTransfer.push({ id: org.id, name: org.name });
    } else if (others.length > 0) {
      blockers.push({ orgId: org.id, message: `Make someone else an owner of ${org.name}, or remove its other members first.` });
    } else {
      const projects = [...model.projects.values()].filter((p) => p.orgId === org.id);
      orgsToDelete.push({
        id: org.id,
        name: org.name,
        projectCount: projects.length,
        sharedProjectCount: projects.filter((p) => [...p.members.keys()].some((id) => id !== user.id)).length,
      });
    }
  }
  return {
    confirmWith: user.passwordHash ? 'password' : 'username',
    username: user.username,
    blockers,
    orgsToDelete,
    orgsToTransfer,
    orgsToLeave,
  };
}

function deleteAccount(model: Model, user: User, terms: ReturnType<typeof deletionTerms>): void {
  for (const { id } of terms.orgsToDelete) {
    for (const project of [...model.projects.values()]) {
      if (project.orgId === id) {
        model.projects.delete(project.id);
        model.messages.delete(project.id);
      }
    }
    model.orgs.delete(id);
  }
  for (const org of model.orgs.values()) org.members.delete(user.id);
  for (const project of model.projects.values()) project.members.delete(user.id);
  for (const list of model.messages.values()) {
    for (const message of list) if (message.senderId === user.id && message.senderType === 'user') message.senderName = 'Deleted user';
  }
  model.revokeSessions(user.id);
  model.users.delete(user.id);
}

export function register(router: Router, model: Model): void {
  router.post('/api/me/accept-terms', (ctx) => {
    const user = requireUser(model, ctx);
    const body = bodyObject(ctx);
    if (body.acceptTerms !== true || body.termsVersion !== TERMS_VERSION) {
      throw new HttpError(fail(400, 'TERMS_REQUIRED', `Accept the terms of version ${TERMS_VERSION} to continue.`));
    }
    user.termsVersion = TERMS_VERSION;
    return envelope({ accepted: true, termsVersion: TERMS_VERSION });
  });

  router.get('/api/me/export', (ctx) => {
    const user = requireUser(model, ctx);
    const day = new Date().toISOString().slice(0, 10);
    const count = user.exports.get(day) ?? 0;
    if (count >= EXPORTS_PER_DAY) {
      throw new HttpError(fail(429, 'RATE_LIMIT_EXCEEDED', 'Data export limit reached for today.'));
    }
    user.exports.set(day, count + 1);
    const projects = model.projectsOf(user.id);
    return {
      ...ok({
        exportedAt: new Date().toISOString(),
        account: accountView(user),
        orgs: model.orgsOf(user.id).map((o) => ({ id: o.id, name: o.name, role: o.members.get(user.id) })),
        projects: projects.map((p) => ({ id: p.id, name: p.name, role: model.projectRole(p, user.id) })),
        messages: projects.flatMap((p) => (model.messages.get(p.id) ?? []).filter((m) => m.senderId === user.id)),
      }),
      headers: { 'Content-Disposition': `attachment; filename="vostrel-export-${user.id}.json"` },
    };
  });

  router.get('/api/me/account-deletion', (ctx) => envelope(deletionTerms(model, requireUser(model, ctx))));

  router.delete('/api/me', (ctx) => {
    const user = requireUser(model, ctx);
    const body = bodyObject(ctx);
    const terms = deletionTerms(model, user);
    const confirmed =
      terms.confirmWith === 'password'
        ? typeof body.password === 'string' && verifyPassword(body.password, user.passwordHash)
        : typeof body.confirm === 'string' && body.confirm.trim().toLowerCase() === user.username.toLowerCase();
    if (!confirmed) {
      throw new HttpError(
        fail(400, 'CONFIRMATION_MISMATCH', terms.confirmWith === 'password' ? 'Password is incorrect.' : 'The user name does not match.'),
      );
    }
    if (terms.blockers.length) throw new HttpError(fail(409, 'DELETION_BLOCKED', terms.blockers.map((b) => b.message).join(' ')));
    deleteAccount(model, user, terms);
    return ok({ ok: true });
  });
}
