// What a handler answers. Handlers return a Reply (or throw an HttpError carrying
// one); the server writes it, so fault injection, CORS and the request log see
// every answer the same way.

export interface Reply {
  status: number;
  /** A JSON body; wins over `text`. */
  json?: unknown;
  /** A body sent as is, with `contentType` (default text/plain). */
  text?: string;
  /** Bytes sent exactly, with `contentType` (default application/octet-stream); wins over `text`. */
  bytes?: Buffer;
  contentType?: string;
  headers?: Record<string, string>;
}

export class HttpError extends Error {
  constructor(readonly reply: Reply) {
    super(`HTTP ${reply.status}`);
  }
}

/** A bare JSON object, as the older routes answer. */
export function ok(json: unknown, status = 200): Reply {
  return { status, json };
}

/** The envelope {data, meta}; a page of a list passes meta {cursor, hasMore}. */
export function envelope(data: unknown, meta: Record<string, unknown> = {}, status = 200): Reply {
  return { status, json: { data, meta } };
}

/** The structured error form {error: {code, message, details}}. */
export function fail(status: number, code: string, message: string, details?: unknown): Reply {
  return { status, json: { error: details === undefined ? { code, message } : { code, message, details } } };
}

/** The older error form {error: "text"}. */
export function failText(status: number, message: string): Reply {
  return { status, json: { error: message } };
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function html(status: number, body: string): Reply {
  return { status, text: body, contentType: 'text/html; charset=utf-8' };
}

export interface Issue {
  path: (string | number)[];
  message: string;
}

/** 400 VALIDATION_ERROR with details.issues, the form callers read problems from. */
export function validationError(issues: Issue[]): HttpError {
  return new HttpError(fail(400, 'VALIDATION_ERROR', issues.map((i) => i.message).join('; '), { issues }));
}

/** The code a status is known by when a fault does not name one. */
export function defaultCode(status: number): string {
  switch (status) {
    case 400:
      return 'BAD_REQUEST';
    case 401:
      return 'UNAUTHORIZED';
    case 402:
      return 'PLAN_REQUIRED';
    case 403:
      return 'FORBIDDEN';
    case 404:
      return 'NOT_FOUND';
    case 405:
      return 'METHOD_NOT_ALLOWED';
    case 409:
      return 'CONFLICT';
    case 410:
      return 'GONE';
    case 429:
      return 'RATE_LIMIT_EXCEEDED';
    default:
      return status >= 500 ? 'INTERNAL_ERROR' : 'ERROR';
  }
}

export function defaultMessage(status: number): string {
  switch (status) {
    case 401:
      return 'Invalid or expired session.';
    case 402:
      return 'This feature is not available on your plan.';
    case 403:
      return 'You are not allowed to do that.';
    case 404:
      return 'Not found.';
    case 409:
      return 'Conflict.';
    case 429:
      return 'Too many requests. Please slow down.';
    default:
      return status >= 500 ? 'Internal server error.' : `Request failed (${status}).`;
  }
}
