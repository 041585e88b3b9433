// Helpers every route module uses: the signed-in user of a request and the
// fields of a JSON body.
import type { Model, User } from './model.ts';
import { HttpError, fail, validationError } from './reply.ts';
import type { Ctx } from './router.ts';

/** The user whose session token the request carries; 401 otherwise. */
export function requireUser(model: Model, ctx: Ctx): User {
  const user = model.userForToken(ctx.token);
  if (!user) throw new HttpError(fail(401, 'UNAUTHORIZED', ctx.token ? 'Invalid or expired session.' : 'Authentication required.'));
  return user;
}

/** The body as an object; a missing body counts as {}. */
export function bodyObject(ctx: Ctx): Record<string, unknown> {
  if (ctx.body === undefined) return {};
  if (typeof ctx.body !== 'object' || ctx.body === null || Array.isArray(ctx.body)) {
    throw validationError([{ path: [], message: 'The body must be a JSON object.' }]);
  }
  return ctx.body as Record<string, unknown>;
}

/** A text field; with `required`, a missing or blank one is a validation error. */
export function textField(body: Record<string, unknown>, key: string, label: string, required = true): string | undefined {
  const value = body[key];
  if (value === undefined || value === null || value === '') {
    if (required) throw validationError([{ path: [key], message: `${label} is required.` }]);
    return undefined;
  }
  if (typeof value !== 'string') throw validationError([{ path: [key], message: `${label} must be text.` }]);
  if (required && value.trim() === '') throw validationError([{ path: [key], message: `${label} is required.` }]);
  return value;
}

export function notFound(message: string): HttpError {
  return new HttpError(fail(404, 'NOT_FOUND', message));
}

export function forbidden(message: string): HttpError {
  return new HttpError(fail(403, 'FORBIDDEN', message));
}
