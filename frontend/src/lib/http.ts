// The service's request conventions, shared by every client: bearer token, JSON bodies,
// an envelope {data, meta} or a bare object on success, and one rule for error texts.

import { isObject } from './json';

export interface ServiceErrorBody {
  code: string | null;
  message: string | null;
  details: unknown;
}

/** A response that arrived: the status, the raw body and its JSON reading (undefined when not JSON). */
export interface ServiceResponse {
  status: number;
  ok: boolean;
  text: string;
  json: unknown;
  headers: Headers;
}

/** The service answered with a status outside 200-299. */
export class ApiError extends Error {
  readonly status: number;
  readonly code: string | null;
  readonly details: unknown;
  readonly body: unknown;
  constructor(message: string, status: number, code: string | null = null, details: unknown = null, body: unknown = undefined) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.details = details;
    this.body = body;
  }
}

/** No answer came (refused connection, dropped connection, CORS, abort). */
export class NetworkError extends Error {
  readonly cause: unknown;
  constructor(cause: unknown) {
    super(`Network error: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = 'NetworkError';
    this.cause = cause;
  }
}

function parseJson(text: string): unknown {
  if (text === '') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The service's own error wording, when its body carries one (`error.message`, or `error` as text). */
export function serviceErrorOf(json: unknown): ServiceErrorBody {
  const none: ServiceErrorBody = { code: null, message: null, details: null };
  if (!isObject(json)) return none;
  const err = json.error;
  if (isObject(err)) {
    return {
      code: typeof err.code === 'string' ? err.code : null,
      message: typeof err.message === 'string' ? err.message : null,
      details: err.details ?? null,
    };
  }
  if (typeof err === 'string') {
    return { code: typeof json.code === 'string' ? json.code : null, message: err, details: null };
  }
  return { ...none, code: typeof json.code === 'string' ? json.code : null };
}

/**
 * The error detail of a failed answer: `error.message`, else `error` when text, else the
 * first 200 characters of the body, else "HTTP <status>".
 */
export function errorDetail(status: number, text: string, json: unknown = parseJson(text)): string {
  const fromService = serviceErrorOf(json).message;
  if (fromService !== null && fromService !== '') return fromService;
  if (text.trim() !== '') return text.slice(0, 200);
  return `HTTP ${status}`;
}

/** Tolerant reading of a success: the envelope's `data` when present, else the object itself. */
export function unwrap<T = unknown>(json: unknown): T {
  if (isObject(json) && 'data' in json) return json.data as T;
  return json as T;
}

/** A list page's paging information from the envelope's `meta`. */
export function pageMeta(json: unknown): { cursor: string | null; hasMore: boolean } {
  const meta = isObject(json) && isObject(json.meta) ? json.meta : {};
  return {
    cursor: typeof meta.cursor === 'string' ? meta.cursor : null,
    hasMore: meta.hasMore === true,
  };
}

/** Percent-encodes one path segment: an id or token can never add a segment or a query. */
export const seg = (value: string | number): string => encodeURIComponent(String(value));

/** Builds a path from literal parts and encoded values: path`/api/projects/${id}/messages`. */
export function path(strings: TemplateStringsArray, ...values: (string | number)[]): string {
  return strings.reduce((out, s, i) => out + s + (i < values.length ? seg(values[i]!) : ''), '');
}

export interface RequestOptions {
  method?: string;
  /** Sent as JSON with Content-Type "application/json". */
  body?: unknown;
  /** Bearer credential: the session token, or an agent's network key. */
  token?: string | null;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

function joinUrl(baseUrl: string, p: string): string {
  return baseUrl.replace(/\/+$/, '') + p;
}

/**
 * Sends one request and reads the whole answer. Rejects only with a NetworkError, when no
 * answer came; any status is returned to the caller to branch on.
 */
export async function send(baseUrl: string, p: string, opts: RequestOptions = {}): Promise<ServiceResponse> {
  const headers: Record<string, string> = { Accept: 'application/json', ...opts.headers };
  if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
  let body: string | undefined;
  if (opts.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(opts.body);
  }
  let res: Response;
  let text: string;
  try {
    res = await fetch(joinUrl(baseUrl, p), { method: opts.method ?? 'GET', headers, body, signal: opts.signal });
    text = await res.text();
  } catch (e) {
    throw new NetworkError(e);
  }
  return { status: res.status, ok: res.ok, text, json: parseJson(text), headers: res.headers };
}

/** Turns a failed response into an ApiError with the detail rule (or the caller's fallback). */
export function toApiError(res: ServiceResponse, fallback?: string): ApiError {
  const svc = serviceErrorOf(res.json);
  const message = fallback !== undefined ? (svc.message || fallback) : errorDetail(res.status, res.text, res.json);
  return new ApiError(message, res.status, svc.code, svc.details, res.json);
}

/**
 * The common request: resolves to the success body (undefined for an empty one), rejects
 * with ApiError for a failed status and NetworkError when no answer came.
 */
export async function request<T = unknown>(baseUrl: string, p: string, opts: RequestOptions = {}): Promise<T> {
  const res = await send(baseUrl, p, opts);
  if (!res.ok) throw toApiError(res);
  return res.json as T;
}

/** The text a screen shows for any failure of a request. */
export function describeError(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
