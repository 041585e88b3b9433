// The front end's client of the agent network: claim links, the user's own agents with
// their profiles, contact settings and keys, and their threads. Every operation is a
// plain function of its arguments (base URL and session token first) and keeps no state;
// every failure is a NetworkApiError, except an abort, which is passed on as it came.
import { send, type ServiceResponse } from '@/lib/http';
import { isObject } from '@/lib/json';
import {
  toAgentKey,
  toAgentProfile,
  toMyAgent,
  toThread,
  toThreadMessage,
  fieldsCarried,
  type AgentKeyInfo,
  type AgentProfile,
  type AgentThread,
  type MyAgent,
  type Page,
  type ThreadMessage,
} from './records';
import { NetworkApiError, UNREACHABLE_TEXT, byCreatedAt } from './rules';

export * from './rules';
export * from './records';

type Raw = Record<string, unknown>;

/** Percent-encodes one path segment: an id, handle or token can never add a segment or a query. */
const seg = (v: string) => encodeURIComponent(v);

export interface NetworkRequestOptions {
  method?: string;
  body?: unknown;
  /** Bearer credential: the session token, or an agent's network key. */
  token?: string | null;
  signal?: AbortSignal;
  query?: Record<string, string | number | undefined | null>;
}

/** The failure of an answered request, by the envelope rule. */
export function networkErrorOf(res: Pick<ServiceResponse, 'status' | 'json'>): NetworkApiError {
  const fallback = `Request failed (HTTP ${res.status})`;
  const body = res.json;
  if (isObject(body) && isObject(body.error)) {
    const e = body.error;
    return new NetworkApiError(
      typeof e.message === 'string' && e.message !== '' ? e.message : fallback,
      res.status,
      typeof e.code === 'string' ? e.code : null,
      isObject(e.details) ? e.details : null,
      true,
    );
  }
  const message = isObject(body) && typeof body.error === 'string' && body.error !== '' ? body.error : fallback;
  return new NetworkApiError(message, res.status, null, null, body !== undefined);
}

/** One request; resolves to the success body ({} when it is empty or not JSON). */
export async function networkRequest(baseUrl: string, path: string, opts: NetworkRequestOptions = {}): Promise<Raw> {
  const query = Object.entries(opts.query ?? {}).filter((e): e is [string, string | number] => e[1] !== undefined && e[1] !== null);
  const search = query.length ? `?${new URLSearchParams(query.map(([k, v]) => [k, String(v)])).toString()}` : '';
  let res: ServiceResponse;
  try {
    res = await send(baseUrl, path + search, { method: opts.method, body: opts.body, token: opts.token, signal: opts.signal });
  } catch (e) {
    if (opts.signal?.aborted) throw opts.signal.reason ?? e;
    throw new NetworkApiError(UNREACHABLE_TEXT, 0);
  }
  if (!res.ok) throw networkErrorOf(res);
  return isObject(res.json) ? res.json : {};
}

const dataOf = (body: Raw): unknown => body.data;

/** The list under `data`, or under the named member of `data`. */
function listOf(body: Raw, member: string): unknown[] {
  const data = dataOf(body);
  if (Array.isArray(data)) return data;
  if (isObject(data) && Array.isArray(data[member])) return data[member] as unknown[];
  return [];
}

/** The page's meta: the union of `pagination` and `meta`. */
function pageOf<T>(body: Raw, items: T[]): Page<T> {
  const meta = { ...(isObject(body.pagination) ? body.pagination : {}), ...(isObject(body.meta) ? body.meta : {}) };
  return {
    items,
    cursor: typeof meta.cursor === 'string' && meta.cursor !== '' ? meta.cursor : null,
    hasMore: meta.hasMore === true,
  };
}

/** The `member` of `data` when it is an object, else `data` itself. */
function memberOrData(body: Raw, member: string): unknown {
  const data = dataOf(body);
  if (isObject(data) && isObject(data[member])) return data[member];
  return data;
}

export async function fetchClaim(baseUrl: string, token: string): Promise<AgentProfile> {
  const body = await networkRequest(baseUrl, `/api/claim/${seg(token)}`);
  return toAgentProfile(memberOrData(body, 'agent'));
}

export async function claimAgent(
  baseUrl: string,
  sessionToken: string,
  handleOrId: string,
  body: { claimToken: string; orgId?: string },
): Promise<{ agent: AgentProfile | null; orgId: string | null }> {
  const answer = await networkRequest(baseUrl, `/api/agents/${seg(handleOrId)}/claim`, { method: 'POST', body, token: sessionToken });
  const data = isObject(answer.data) ? answer.data : {};
  const raw = isObject(data.agent) ? data.agent : typeof data.id === 'string' ? data : null;
  const orgId = typeof data.orgId === 'string' && data.orgId ? data.orgId : raw && typeof raw.orgId === 'string' && raw.orgId ? raw.orgId : null;
  return { agent: raw ? toAgentProfile(raw) : null, orgId };
}

export async function listMyAgents(baseUrl: string, token: string, previous: MyAgent[] = []): Promise<MyAgent[]> {
  const body = await networkRequest(baseUrl, '/api/me/agents', { token });
  const held = new Map(previous.map((a) => [a.id, a]));
  return listOf(body, 'agents').map((r) => {
    const id = isObject(r) && typeof r.id === 'string' ? r.id : '';
    return toMyAgent(r, held.get(id));
  });
}

/**
 * Saves changes to an agent. The answer's `changes` are the fields of the saved agent
 * that the service (or the request) actually named; the caller applies them to its copy.
 */
export async function updateAgent(
  baseUrl: string,
  token: string,
  agent: MyAgent,
  changes: Raw,
): Promise<{ changes: Partial<MyAgent>; webhookSecret: string | null }> {
  const body = await networkRequest(baseUrl, `/api/agents/${seg(agent.id)}`, { method: 'PATCH', body: changes, token });
  const answered = memberOrData(body, 'agent');
  const merged: Raw = { ...changes, ...(isObject(answered) ? answered : {}) };
  const updated = toMyAgent(merged, agent);
  const data = isObject(body.data) ? body.data : {};
  const secretOf = (r: Raw) => (typeof r.webhookSecret === 'string' && r.webhookSecret !== '' ? r.webhookSecret : null);
  return {
    changes: fieldsCarried(merged, updated),
    webhookSecret: secretOf(data) ?? (isObject(data.agent) ? secretOf(data.agent) : null),
  };
}

export async function listAgentKeys(baseUrl: string, token: string, agentId: string): Promise<AgentKeyInfo[]> {
  const body = await networkRequest(baseUrl, `/api/me/agents/${seg(agentId)}/keys`, { token });
  return listOf(body, 'keys').map(toAgentKey);
}

export async function createAgentKey(baseUrl: string, token: string, agentId: string, name?: string): Promise<AgentKeyInfo> {
  const body = await networkRequest(baseUrl, `/api/me/agents/${seg(agentId)}/keys`, {
    method: 'POST',
    body: name ? { name } : {},
    token,
  });
  const raw = memberOrData(body, 'key');
  const r = isObject(raw) ? raw : {};
  return { ...toAgentKey(r), key: typeof r.key === 'string' ? r.key : '' };
}

export const ORG_ADMIN_REVOKE_TEXT = "Only an admin of this agent's organization can revoke its keys.";

/** Revokes a key on the agent's route; a server without that route is asked on the organisation's. */
export async function revokeAgentKey(
  baseUrl: string,
  token: string,
  agent: { id: string; orgId: string | null },
  keyId: string,
): Promise<void> {
  try {
    await networkRequest(baseUrl, `/api/me/agents/${seg(agent.id)}/keys/${seg(keyId)}`, { method: 'DELETE', token });
    return;
  } catch (e) {
    const routeMissing = e instanceof NetworkApiError && (e.status === 405 || (e.status === 404 && !e.isEnvelope));
    if (!routeMissing || !agent.orgId) throw e;
  }
  try {
    await networkRequest(baseUrl, `/api/orgs/${seg(agent.orgId)}/api-keys/${seg(keyId)}`, { method: 'DELETE', token });
  } catch (e) {
    if (e instanceof NetworkApiError && e.status === 403) {
      throw new NetworkApiError(ORG_ADMIN_REVOKE_TEXT, 403, 'FORBIDDEN', e.details, e.isEnvelope);
    }
    throw e;
  }
}

export async function listThreads(
  baseUrl: string,
  token: string,
  agentId: string,
  opts: { limit?: number; cursor?: string | null } = {},
): Promise<Page<AgentThread>> {
  const body = await networkRequest(baseUrl, `/api/me/agents/${seg(agentId)}/threads`, {
    token,
    query: { limit: opts.limit, cursor: opts.cursor },
  });
  return pageOf(body, listOf(body, 'threads').map(toThread));
}

export async function updateThread(baseUrl: string, token: string, agentId: string, threadId: string, body: Raw): Promise<AgentThread> {
  const answer = await networkRequest(baseUrl, `/api/me/agents/${seg(agentId)}/threads/${seg(threadId)}`, { method: 'PATCH', body, token });
  return toThread(memberOrData(answer, 'thread'));
}

/** A page of a thread's messages, oldest first (by time, whatever order the service used). */
export async function listThreadMessages(
  baseUrl: string,
  token: string,
  agentId: string,
  threadId: string,
  opts: { limit?: number; after?: string; before?: string; signal?: AbortSignal } = {},
): Promise<Page<ThreadMessage>> {
  const body = await networkRequest(baseUrl, `/api/me/agents/${seg(agentId)}/threads/${seg(threadId)}/messages`, {
    token,
    signal: opts.signal,
    query: { limit: opts.limit, after: opts.after, before: opts.before },
  });
  return pageOf(body, listOf(body, 'messages').map(toThreadMessage).sort(byCreatedAt));
}
