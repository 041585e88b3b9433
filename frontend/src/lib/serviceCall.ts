// The answer handling shared by the trust-and-safety and moderation clients: the body is
// read as text and parsed when not empty, a 2xx gives `data` (or the whole body), and a
// failure gets the detail rule with an optional text of its own for 429.
import { NetworkError } from './http';
import { isObject } from './json';

export interface CallOptions {
  method?: string;
  token?: string | null;
  body?: unknown;
  /** Give the whole parsed body instead of its `data` member (for paged lists). */
  whole?: boolean;
}

export function detailOf(status: number, text: string, json: unknown, tooManyText?: string): string {
  if (status === 429 && tooManyText) return tooManyText;
  if (isObject(json)) {
    const err = json.error;
    if (isObject(err) && typeof err.message === 'string') return err.message;
    if (typeof err === 'string') return err;
  }
  if (text !== '') return text.slice(0, 200);
  return `HTTP ${status}`;
}

export async function callService<T>(
  url: string,
  opts: CallOptions,
  fail: (status: number, text: string, json: unknown) => Error,
): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
  let res: Response;
  let text: string;
  try {
    res = await fetch(url, {
      method: opts.method ?? 'GET',
      headers,
      body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
    });
    text = await res.text();
  } catch (e) {
    throw new NetworkError(e);
  }
  let json: unknown;
  if (text !== '') {
    try {
      json = JSON.parse(text);
    } catch {
      json = undefined;
    }
  }
  if (!res.ok) throw fail(res.status, text, json);
  return (!opts.whole && isObject(json) && 'data' in json ? json.data : json) as T;
}

export const joinBase = (baseUrl: string, p: string) => baseUrl.replace(/\/+$/, '') + p;
