// The service client: the one request helper every feature uses, with the service's
// conventions (bearer token, JSON bodies, an envelope {data, meta} or a bare object on
// success, one rule for error texts).
//
// How to call the service from a feature:
//   - signed-in requests: `service.request<T>(path`/api/projects/${id}`, { method, body })`
//     resolves to the success body, or `service.send(...)` gives the whole answer to branch on
//     its status. Both read the session token and `apiBaseUrl` at the moment of the request;
//     with either missing they send nothing and reject with NotSignedInError. Callers that
//     word "not signed in" their own way check `currentSession()` first.
//   - requests before sign-in or with another credential (an agent's key, a stored token):
//     `send(baseUrl, p, { token })` / `request(baseUrl, p, opts)`.
//   - failures: ApiError (status, code, details and `detail`, the text of the detail rule),
//     NetworkError when no answer came. Subclass ApiError only where a caller branches on
//     the type; `errorText(e)` is the text a screen shows for any of them.
//   - paths: build them with path`...` so every value is percent-encoded.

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
  /** The text a screen shows: the detail rule's reading of the answer (or the caller's own text). */
  readonly detail: string;
  constructor(message: string, status: number, code: string | null = null, details: unknown = null, body: unknown = undefined, detail = message) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.details = details;
    this.body = body;
    this.detail = detail;
  }
}

/** A signed-in request found no session token or no base URL, so nothing was sent. */
export class NotSignedInError extends Error {
  constructor(message = 'Not signed in.') {
    super(message);
    this.name = 'NotSignedInError';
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
 * A body that is markup was written by something in front of the service (a proxy's or
 * gateway's 502 page, a captive portal), not by the service: its first 200 characters are
 * tags and styles that tell a reader nothing, so the detail rule skips it.
 */
export const isMarkupBody = (text: string): boolean => /^\s*</.test(text);

/**
 * The error detail of a failed answer: `error.message`, else `error` when text, else the
 * first 200 characters of the body (unless it is markup), else "HTTP <status>". A caller's
 * own text for 429 (rate limited) replaces all of these.
 */
export function errorDetail(status: number, text: string, json: unknown = parseJson(text), tooManyText?: string): string {
  if (status === 429 && tooManyText) return tooManyText;
  const fromService = serviceErrorOf(json).message;
  if (fromService !== null && fromService !== '') return fromService;
  if (text.trim() !== '' && !isMarkupBody(text)) return text.slice(0, 200);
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

export interface ReadOptions extends RequestOptions {
  /** Resolve to the envelope's `data` (or the bare object) instead of the whole body. */
  data?: boolean;
  /** The failure a caller branches on, made from the answer (default: toApiError). */
  fail?: (res: ServiceResponse) => Error;
}

/**
 * The common request: resolves to the success body (undefined for an empty one), rejects
 * with ApiError for a failed status and NetworkError when no answer came.
 */
export async function request<T = unknown>(baseUrl: string, p: string, opts: ReadOptions = {}): Promise<T> {
  const res = await send(baseUrl, p, opts);
  if (!res.ok) throw opts.fail ? opts.fail(res) : toApiError(res);
  return (opts.data ? unwrap(res.json) : res.json) as T;
}

export interface ServiceSession {
  baseUrl: string;
  token: string;
}

type SessionReader = () => { baseUrl: string | null | undefined; token: string | null | undefined };
let readSession: SessionReader = () => ({ baseUrl: null, token: null });

/** Set once by the module that owns the session (the auth store); read at every request. */
export function provideSession(reader: SessionReader): void {
  readSession = reader;
}

/** The base URL and session token as they are now; null when either is missing. */
export function currentSession(): ServiceSession | null {
  const { baseUrl, token } = readSession();
  if (!token || !baseUrl) return null;
  return { baseUrl, token };
}

function signedIn(): ServiceSession {
  const s = currentSession();
  if (!s) throw new NotSignedInError();
  return s;
}

/** Signed-in requests: the session as it is at the moment each one is sent. */
export const service = {
  async send(p: string, opts: Omit<RequestOptions, 'token'> = {}): Promise<ServiceResponse> {
    const s = signedIn();
    return send(s.baseUrl, p, { ...opts, token: s.token });
  },
  async request<T = unknown>(p: string, opts: Omit<ReadOptions, 'token'> = {}): Promise<T> {
    const s = signedIn();
    return request<T>(s.baseUrl, p, { ...opts, token: s.token });
  },
  /** A file's bytes: the raw answer, read by the caller as a Blob or text. Rejects like fetch. */
  async download(p: string): Promise<Response> {
    const s = signedIn();
    return fetch(joinUrl(s.baseUrl, p), { headers: { Authorization: `Bearer ${s.token}` } });
  },
};
