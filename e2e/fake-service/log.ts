// The request log that tests read through GET /__test/log: every request the
// service answered (or dropped), in arrival order, with its headers and body.
import type { IncomingHttpHeaders } from 'node:http';

export interface LogEntry {
  seq: number;
  at: string;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: IncomingHttpHeaders;
  /** Parsed JSON body, the raw text when it was not JSON, or null. */
  body: unknown;
  /** The status sent, or null when the connection was dropped. */
  status: number | null;
  /** Id of the fault that answered or delayed this request, if any. */
  fault: number | null;
  durationMs: number;
}

export interface LogFilter {
  method?: string;
  /** Exact path, or a prefix when it ends with "*". */
  path?: string;
}

export class RequestLog {
  private entries: LogEntry[] = [];
  private seq = 0;

  add(entry: Omit<LogEntry, 'seq'>): LogEntry {
    const full = { seq: ++this.seq, ...entry };
    this.entries.push(full);
    return full;
  }

  list(filter: LogFilter = {}): LogEntry[] {
    return this.entries.filter((e) => matchesFilter(e, filter));
  }

  clear(): void {
    this.entries = [];
  }
}

export function matchesFilter(entry: Pick<LogEntry, 'method' | 'path'>, filter: LogFilter): boolean {
  if (filter.method && entry.method !== filter.method.toUpperCase()) return false;
  if (filter.path) {
    if (filter.path.endsWith('*')) return entry.path.startsWith(filter.path.slice(0, -1));
    return entry.path === filter.path;
  }
  return true;
}
