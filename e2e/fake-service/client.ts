// A small client for the fake service, shared by its own tests and the e2e
// fixtures: plain requests, and the test control endpoints.
import type { FaultSpec, Fault } from './faults.ts';
import type { LogEntry, LogFilter } from './log.ts';

export interface Answer {
  status: number;
  headers: Headers;
  text: string;
  /** The body parsed as JSON, or undefined when it is not JSON. */
  json: any;
}

export interface RequestOptions {
  token?: string;
  body?: unknown;
  headers?: Record<string, string>;
}

export class ServiceClient {
  constructor(readonly baseUrl: string) {}

  async request(method: string, path: string, options: RequestOptions = {}): Promise<Answer> {
    const headers: Record<string, string> = { ...options.headers };
    if (options.token) headers.Authorization = `Bearer ${options.token}`;
    let body: string | undefined;
    if (options.body !== undefined) {
      body = typeof options.body === 'string' ? options.body : JSON.stringify(options.body);
      headers['Content-Type'] ??= 'application/json';
    }
    const res = await fetch(this.baseUrl + path, { method, headers, body, redirect: 'manual' });
    const text = await res.text();
    let json: unknown;
    try {
      json = text === '' ? undefined : JSON.parse(text);
    } catch {
      json = undefined;
    }
    return { status: res.status, headers: res.headers, text, json };
  }

  get(path: string, options?: RequestOptions) {
    return this.request('GET', path, options);
  }
  post(path: string, body?: unknown, options?: RequestOptions) {
    return this.request('POST', path, { ...options, body });
  }
  patch(path: string, body?: unknown, options?: RequestOptions) {
    return this.request('PATCH', path, { ...options, body });
  }
  delete(path: string, options?: RequestOptions) {
    return this.request('DELETE', path, options);
  }

  private async control<T>(method: string, path: string, body?: unknown): Promise<T> {
    const answer = await this.request(method, path, { body });
    if (answer.status !== 200) throw new Error(`${method} ${path}: ${answer.status} ${answer.text}`);
    return answer.json.data as T;
  }

  seed(doc: unknown): Promise<any> {
    return this.control('POST', '/__test/seed', doc);
  }
  reset(): Promise<unknown> {
    return this.control('POST', '/__test/reset');
  }
  fault(spec: FaultSpec): Promise<Fault> {
    return this.control('POST', '/__test/faults', spec);
  }
  clearFaults(): Promise<unknown> {
    return this.control('DELETE', '/__test/faults');
  }
  requests(filter: LogFilter = {}): Promise<LogEntry[]> {
    const query = new URLSearchParams();
    if (filter.method) query.set('method', filter.method);
    if (filter.path) query.set('path', filter.path);
    const search = query.size ? `?${query}` : '';
    return this.control('GET', `/__test/log${search}`);
  }
  clearLog(): Promise<unknown> {
    return this.control('DELETE', '/__test/log');
  }
  outbox(): Promise<{ to: string; kind: string; token: string; link: string }[]> {
    return this.control('GET', '/__test/outbox');
  }
}
