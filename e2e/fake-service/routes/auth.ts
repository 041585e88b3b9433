// Accounts and sessions: register, sign in, the session check, password reset by
// e-mail, signing out everywhere, e-mail and password changes, and the GitHub
// sign-in (a stand-in identity provider that answers at once).
import { TERMS_VERSION, type Model, type User, newToken, verifyPassword, hashPassword } from '../model.ts';
import { HttpError, escapeHtml, fail, html, ok, validationError, type Issue } from '../reply.ts';
import type { Router } from '../router.ts';
import { bodyObject, requireUser, textField } from '../session.ts';

const USERNAME = /^[A-Za-z0-9_-]{3,32}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const MIN_PASSWORD = 8;

export function accountView(user: User) {
  return {
    userId: user.id,
    username: user.username,
    email: user.email,
    isStaff: user.isStaff,
    terms: { accepted: user.termsVersion === TERMS_VERSION, version: TERMS_VERSION, acceptedVersion: user.termsVersion },
  };
}

function passwordIssues(key: string, password: string | undefined): Issue[] {
  if (password !== undefined && password.length < MIN_PASSWORD) {
    return [{ path: [key], message: `Password must be at least ${MIN_PASSWORD} characters.` }];
  }
  return [];
}

function signedIn(model: Model, user: User) {
  return ok({ token: model.issueSession(user.id), userId: user.id, username: user.username });
}

export function register(router: Router, model: Model): void {
  router.post('/api/auth/register', (ctx) => {
    const body = bodyObject(ctx);
    const username = textField(body, 'username', 'Username')!.trim();
    const password = textField(body, 'password', 'Password')!;
    const email = textField(body, 'email', 'Email', false)?.trim();
    const issues: Issue[] = [];
    if (!USERNAME.test(username)) {
      issues.push({ path: ['username'], message: 'Username must be 3 to 32 letters, digits, "_" or "-".' });
    }
    issues.push(...passwordIssues('password', password));
    if (email !== undefined && !EMAIL.test(email)) issues.push({ path: ['email'], message: 'Email address is not valid.' });
    if (issues.length) throw validationError(issues);
    if (body.acceptTerms !== true || body.termsVersion !== TERMS_VERSION) {
      throw new HttpError(fail(400, 'TERMS_REQUIRED', 'You must accept the current Terms and Privacy Policy.'));
    }
    if (email && model.findUserByEmail(email)) {
      throw new HttpError(fail(409, 'EMAIL_TAKEN', 'An account with that email already exists.'));
    }
    const user = model.createUser({ username, password, email: email ?? null, termsVersion: TERMS_VERSION });
    return ok({ userId: user.id, username: user.username }, 201);
  });

  router.post('/api/auth/token', (ctx) => {
    const body = bodyObject(ctx);
    const username = textField(body, 'username', 'Username')!.trim();
    const password = textField(body, 'password', 'Password')!;
    const user = model.findUserByName(username);
    if (!user || !verifyPassword(password, user.passwordHash)) {
      throw new HttpError(fail(401, 'INVALID_CREDENTIALS', 'Invalid username or password.'));
    }
    return signedIn(model, user);
  });

  router.get('/api/auth/me', (ctx) => ok(accountView(requireUser(model, ctx))));

  router.delete('/api/auth/sessions', (ctx) => {
    const user = requireUser(model, ctx);
    return ok({ ok: true, revoked: model.revokeSessions(user.id) });
  });

  router.post('/api/auth/forgot-password', (ctx) => {
    const email = textField(bodyObject(ctx), 'email', 'Email')!.trim();
    // Known or not, the answer is the same, so the form cannot probe for accounts.
    const user = model.findUserByEmail(email);
    if (user) {
      const { token } = model.issueResetToken(user.id);
      model.outbox.push({
        to: user.email!,
        kind: 'password-reset',
        token,
        link: `${model.config.webOrigin}/reset-password?token=${encodeURIComponent(token)}`,
        at: new Date().toISOString(),
      });
    }
    return ok({ ok: true });
  });

  router.post('/api/auth/reset-password', (ctx) => {
    const body = bodyObject(ctx);
    const token = textField(body, 'token', 'Reset token')!;
    const newPassword = textField(body, 'newPassword', 'New password')!;
    const record = model.resetTokens.get(token);
    if (!record || record.expiresAt <= Date.now() || !model.users.has(record.userId)) {
      throw new HttpError(fail(400, 'INVALID_TOKEN', 'This reset link is invalid or has expired.'));
    }
    const issues = passwordIssues('newPassword', newPassword);
    if (issues.length) throw validationError(issues);
    model.users.get(record.userId)!.passwordHash = hashPassword(newPassword);
    model.resetTokens.delete(token);
    model.revokeSessions(record.userId);
    return ok({ ok: true });
  });

  router.post('/api/auth/update-email', (ctx) => {
    const user = requireUser(model, ctx);
    const email = textField(bodyObject(ctx), 'email', 'Email')!.trim();
    if (!EMAIL.test(email)) throw validationError([{ path: ['email'], message: 'Email address is not valid.' }]);
    const owner = model.findUserByEmail(email);
    if (owner && owner.id !== user.id) throw new HttpError(fail(409, 'EMAIL_TAKEN', 'An account with that email already exists.'));
    user.email = email;
    return ok({ email });
  });

  router.post('/api/auth/change-password', (ctx) => {
    const user = requireUser(model, ctx);
    const body = bodyObject(ctx);
    const currentPassword = textField(body, 'currentPassword', 'Current password')!;
    const newPassword = textField(body, 'newPassword', 'New password')!;
    if (!verifyPassword(currentPassword, user.passwordHash)) {
      throw new HttpError(fail(400, 'INVALID_PASSWORD', 'Current password is incorrect.'));
    }
    const issues = passwordIssues('newPassword', newPassword);
    if (issues.length) throw validationError(issues);
    user.passwordHash = hashPassword(newPassword);
    model.revokeSessions(user.id);
    return ok({ ok: true, token: model.issueSession(user.id) });
  });

  // GitHub: the service would send the browser to GitHub and back; the fake
  // answers at once for the identity in model.github.
  router.get('/api/auth/github/start', ({ query }) => {
    const web = query.get('client') === 'web';
    const redirect = query.get('redirect');
    const back = (fragment: string) => {
      const search = redirect ? `?redirect=${encodeURIComponent(redirect)}` : '';
      return { status: 302, headers: { Location: `${model.config.webOrigin}/login${search}#${fragment}` } };
    };
    if (model.github.error) {
      return web ? back(`gh_error=${encodeURIComponent(model.github.error)}`) : html(400, `<p>${escapeHtml(model.github.error)}</p>`);
    }
    const user =
      model.findUserByName(model.github.username) ??
      model.createUser({ username: model.github.username, password: null, termsVersion: null });
    if (query.get('terms') === TERMS_VERSION) user.termsVersion = TERMS_VERSION;
    if (web) {
      const code = newToken();
      model.githubCodes.set(code, user.id);
      return back(`gh_code=${encodeURIComponent(code)}`);
    }
    const token = model.issueSession(user.id);
    return html(200, `<!DOCTYPE html><title>Vostrel</title><p>Copy this token into Vostrel:</p><pre id="token">${escapeHtml(token)}</pre>`);
  });

  router.post('/api/auth/github/exchange', (ctx) => {
    const code = textField(bodyObject(ctx), 'code', 'Code')!;
    const userId = model.githubCodes.get(code);
    const user = userId ? model.users.get(userId) : undefined;
    if (!user) throw new HttpError(fail(400, 'INVALID_CODE', 'This GitHub sign-in has expired. Please try again.'));
    model.githubCodes.delete(code);
    return signedIn(model, user);
  });
}
