// Fault injection per route. A fault matches a method (or "*") and a path pattern
// of the router's form; while it has uses left it delays the request, drops the
// connection, or answers in place of the route with one of the service's error
// body forms.
import { compilePattern, type PathMatcher } from './router.ts';
import { defaultCode, defaultMessage, escapeHtml, html, type Reply } from './reply.ts';

export type BodyForm =
  /** {error: {code, message, details}} */
  | 'error-object'
  /** {error: "message"} */
  | 'error-text'
  /** the message as text/plain */
  | 'text'
  /** an HTML error page, as a proxy in front of the service would send */
  | 'html'
  /** no body at all */
  | 'empty'
  /** `json` sent verbatim */
  | 'json';

export interface FaultSpec {
  /** HTTP method, or "*" (the default) for every method but preflight. */
  method?: string;
  /** Path pattern: "/api/auth/me", "/api/projects/:id/messages", "/api/*". */
  path: string;
  /** Answer with this status. Without it (and without drop) the fault only delays. */
  status?: number;
  body?: BodyForm;
  code?: string;
  message?: string;
  details?: unknown;
  json?: unknown;
  /** Wait this long before answering, dropping or passing the request on. */
  delayMs?: number;
  /** Destroy the socket without an answer. */
  drop?: boolean;
  /** How many requests the fault applies to; unlimited when absent. */
  times?: number;
}

export interface Fault extends FaultSpec {
  id: number;
  hits: number;
}

const FORMS: BodyForm[] = ['error-object', 'error-text', 'text', 'html', 'empty', 'json'];

/** Checks a fault posted by a test; returns the problems found. */
export function validateFault(spec: unknown): string[] {
  if (!spec || typeof spec !== 'object') return ['a fault must be an object'];
  const f = spec as Record<string, unknown>;
  const problems: string[] = [];
  if (typeof f.path !== 'string' || !f.path.startsWith('/')) problems.push('path must be a pattern starting with "/"');
  if (f.method !== undefined && typeof f.method !== 'string') problems.push('method must be a string');
  if (f.status !== undefined && !(Number.isInteger(f.status) && (f.status as number) >= 100 && (f.status as number) <= 599))
    problems.push('status must be an HTTP status');
  if (f.body !== undefined && !FORMS.includes(f.body as BodyForm)) problems.push(`body must be one of ${FORMS.join(', ')}`);
  if (f.body === 'json' && !('json' in f)) problems.push('body "json" needs a json value');
  if (f.delayMs !== undefined && !(typeof f.delayMs === 'number' && f.delayMs >= 0)) problems.push('delayMs must be >= 0');
  if (f.times !== undefined && !(Number.isInteger(f.times) && (f.times as number) > 0)) problems.push('times must be a positive integer');
  if (f.drop !== undefined && typeof f.drop !== 'boolean') problems.push('drop must be a boolean');
  if (f.status === undefined && !f.drop && f.delayMs === undefined) problems.push('a fault needs status, drop or delayMs');
  return problems;
}

/** The answer a fault gives in place of its route. */
export function faultReply(fault: FaultSpec): Reply {
  const status = fault.status ?? 500;
  const message = fault.message ?? defaultMessage(status);
  switch (fault.body ?? 'error-object') {
    case 'error-object': {
      const error: Record<string, unknown> = { code: fault.code ?? defaultCode(status), message };
      if (fault.details !== undefined) error.details = fault.details;
      return { status, json: { error } };
    }
    case 'error-text':
      return { status, json: { error: message } };
    case 'text':
      return { status, text: message };
    case 'html':
      return html(status, `<!DOCTYPE html>\n<html><head><title>${status}</title></head><body><h1>${status}</h1><p>${escapeHtml(message)}</p></body></html>\n`);
    case 'empty':
      return { status, text: '' };
    case 'json':
      return { status, json: fault.json };
  }
}

export class FaultTable {
  private faults: (Fault & { match: PathMatcher })[] = [];
  private nextId = 1;

  add(spec: FaultSpec): Fault {
    const fault = { ...spec, method: (spec.method ?? '*').toUpperCase(), id: this.nextId++, hits: 0, match: compilePattern(spec.path) };
    this.faults.push(fault);
    return publicFault(fault);
  }

  /** Takes one use of the first fault that matches, or returns null. */
  take(method: string, path: string): Fault | null {
    if (method === 'OPTIONS') return null;
    for (const fault of this.faults) {
      if (fault.method !== '*' && fault.method !== method) continue;
      if (fault.times !== undefined && fault.hits >= fault.times) continue;
      if (!fault.match(path)) continue;
      fault.hits++;
      return publicFault(fault);
    }
    return null;
  }

  list(): Fault[] {
    return this.faults.map(publicFault);
  }

  remove(id: number): boolean {
    const before = this.faults.length;
    this.faults = this.faults.filter((f) => f.id !== id);
    return this.faults.length !== before;
  }

  clear(): void {
    this.faults = [];
  }
}

function publicFault(fault: Fault & { match?: PathMatcher }): Fault {
  const { match: _match, ...rest } = fault;
  return { ...rest };
}
