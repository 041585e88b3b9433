// A deliberately tiny router: method + path pattern with `:param` segments and an
// optional trailing `*`. Patterns match the raw (still percent-encoded) path one
// segment at a time, so an encoded "/" inside a token stays inside its parameter;
// captured values are decoded afterwards.
import type { IncomingHttpHeaders, IncomingMessage, ServerResponse } from 'node:http';
import type { Reply } from './reply.ts';

export interface Ctx {
  req: IncomingMessage;
  res: ServerResponse;
  method: string;
  /** Raw path without the query, as the client sent it. */
  path: string;
  query: URLSearchParams;
  params: Record<string, string>;
  headers: IncomingHttpHeaders;
  /** Parsed JSON body, or undefined when the request had none. */
  body: unknown;
  /** The body as UTF-8 text. */
  rawBody: string;
  /** The body's bytes exactly as sent (uploads of binary files). */
  rawBytes: Buffer;
  /** The bearer credential of the Authorization header, or null. */
  token: string | null;
}

export type Handler = (ctx: Ctx) => Reply | Promise<Reply>;

export type PathMatcher = (path: string) => Record<string, string> | null;

/** Compiles a pattern such as "/api/projects/:id/messages" or "/api/orgs/*". */
export function compilePattern(pattern: string): PathMatcher {
  const parts = pattern.split('/');
  const wildcard = parts[parts.length - 1] === '*';
  if (wildcard) parts.pop();
  return (path) => {
    const segments = path.split('/');
    if (wildcard ? segments.length < parts.length : segments.length !== parts.length) return null;
    const params: Record<string, string> = {};
    for (let i = 0; i < parts.length; i++) {
      const part = parts[i];
      const segment = segments[i];
      if (part.startsWith(':')) {
        if (segment === '') return null;
        try {
          params[part.slice(1)] = decodeURIComponent(segment);
        } catch {
          return null;
        }
      } else if (part !== segment) {
        return null;
      }
    }
    if (wildcard) params['*'] = segments.slice(parts.length).join('/');
    return params;
  };
}

interface Route {
  method: string;
  pattern: string;
  match: PathMatcher;
  handler: Handler;
}

export type Match =
  | { kind: 'found'; handler: Handler; params: Record<string, string>; pattern: string }
  | { kind: 'method-not-allowed'; allow: string[] }
  | { kind: 'not-found' };

export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): this {
    this.routes.push({ method: method.toUpperCase(), pattern, match: compilePattern(pattern), handler });
    return this;
  }

  get(pattern: string, handler: Handler): this {
    return this.add('GET', pattern, handler);
  }
  post(pattern: string, handler: Handler): this {
    return this.add('POST', pattern, handler);
  }
  put(pattern: string, handler: Handler): this {
    return this.add('PUT', pattern, handler);
  }
  patch(pattern: string, handler: Handler): this {
    return this.add('PATCH', pattern, handler);
  }
  delete(pattern: string, handler: Handler): this {
    return this.add('DELETE', pattern, handler);
  }

  /** First registered route wins, so register specific patterns before general ones. */
  match(method: string, path: string): Match {
    const allow = new Set<string>();
    for (const route of this.routes) {
      const params = route.match(path);
      if (!params) continue;
      if (route.method === method || (method === 'HEAD' && route.method === 'GET')) {
        return { kind: 'found', handler: route.handler, params, pattern: route.pattern };
      }
      allow.add(route.method);
    }
    return allow.size > 0 ? { kind: 'method-not-allowed', allow: [...allow] } : { kind: 'not-found' };
  }
}
