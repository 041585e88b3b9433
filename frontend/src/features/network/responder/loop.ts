// One hosted agent's responder: the contact policy applied once per change of the
// inbound setting, the agent's network key, and the long-poll inbox loop that queues a
// turn per addressed message. Everything here stops with the signal: an aborted loop
// cancels its pending poll at once, so no request outlives a sign-out or a change of
// the registration, and starts none of the turns still queued (they would run with the
// old capability, folder and key); turns already running finish on their own.
import { send, type ServiceResponse } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import { isObject } from '@/lib/json';
import type { LocalProject } from '@/features/projects';
import { createAgentKey, listAgentKeys, networkRequest, revokeAgentKey } from '../networkApi';
import { NetworkApiError } from '../rules';
import {
  BACKOFF_MAX_MS,
  BACKOFF_START_MS,
  EMPTY_PAGE_PAUSE_MS,
  NETWORK_KEY_NAME,
  POLL_LIMIT,
  POLL_WAIT,
  answerable,
  contactPolicyFor,
  inboundOf,
  threadChangeLine,
} from './rules';
import { runTurn, type RunAgent, type TurnContext } from './turn';

export interface ResponderDeps {
  runAgent: RunAgent;
  getAgentKey(agentId: string): Promise<string | null>;
  setAgentKey(agentId: string, key: string | null): Promise<void>;
  storage: { get(key: string): Promise<unknown>; set(key: string, value: unknown): Promise<void> };
  /** Resolves after `ms`, or at once when the signal fires. */
  sleep(ms: number, signal: AbortSignal): Promise<void>;
  now(): number;
  console: Pick<Console, 'info' | 'warn'>;
}

export interface AgentSession {
  baseUrl: string;
  token: string;
}

export const cursorKey = (agentId: string) => `network_cursor:${agentId}`;
export const appliedKey = (agentId: string) => `network_inbound_applied:${agentId}`;

/** How many answered message ids a loop remembers, so a repeated page runs nothing twice. */
const SEEN_LIMIT = 1_000;

export const KEY_REFUSED_TEXT = 'agent key refused';
export const NO_NEW_KEY_TEXT = 'The server did not return the new agent key';

export function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', done, { once: true });
  });
}

async function applyContactPolicy(deps: ResponderDeps, session: AgentSession, agentId: string, inbound: string, signal: AbortSignal) {
  const applied = await deps.storage.get(appliedKey(agentId)).catch(() => null);
  if (applied === inbound) return;
  try {
    await networkRequest(session.baseUrl, `/api/me/agents/${encodeURIComponent(agentId)}`, {
      method: 'PATCH',
      body: contactPolicyFor(inbound),
      token: session.token,
      signal,
    });
  } catch (e) {
    if (e instanceof NetworkApiError) {
      // Status 0 is no answer at all: "(HTTP 0)" would read as a status the service sent.
      const why = e.status === 0 ? `: ${e.message}` : ` (HTTP ${e.status})`;
      throw new NetworkApiError(`Could not update who may contact the agent${why}`, e.status, e.code, e.details, e.isEnvelope);
    }
    throw e;
  }
  await deps.storage.set(appliedKey(agentId), inbound);
}

class ResponderStopped extends Error {
  constructor() {
    super('the responder stopped');
  }
}

/**
 * The stored key; else old desktop keys are revoked and a new one is made and stored.
 * An abort stops it between steps, but never between making a key and storing it: a key
 * the service made and this machine forgot would stay behind as a second desktop key.
 */
export async function ensureNetworkKey(deps: ResponderDeps, session: AgentSession, agentId: string, signal?: AbortSignal): Promise<string> {
  const stopIfAborted = () => {
    if (signal?.aborted) throw new ResponderStopped();
  };
  const found = await deps.getAgentKey(agentId);
  if (found) return found;
  stopIfAborted();
  try {
    const keys = await listAgentKeys(session.baseUrl, session.token, agentId);
    for (const k of keys.filter((k) => k.name === NETWORK_KEY_NAME)) {
      stopIfAborted();
      await revokeAgentKey(session.baseUrl, session.token, { id: agentId, orgId: null }, k.id).catch(() => undefined);
    }
  } catch (e) {
    if (e instanceof ResponderStopped) throw e;
    // A list that fails leaves old keys in place; the new one works regardless.
  }
  stopIfAborted();
  const created = await createAgentKey(session.baseUrl, session.token, agentId, NETWORK_KEY_NAME);
  if (!created.key) throw new Error(NO_NEW_KEY_TEXT);
  await deps.setAgentKey(agentId, created.key);
  return created.key;
}

interface InboxPage {
  items: unknown[];
  cursor: string | null;
}

class PollFailed extends Error {}

async function poll(baseUrl: string, key: string, cursor: string | null, signal: AbortSignal): Promise<InboxPage> {
  const query = new URLSearchParams({ wait: POLL_WAIT, limit: POLL_LIMIT, ...(cursor ? { after: cursor } : {}) });
  let res: ServiceResponse;
  try {
    res = await send(baseUrl, `/api/inbox?${query}`, { token: key, signal });
  } catch (e) {
    if (signal.aborted) throw e;
    throw new PollFailed(errorText(e));
  }
  if (res.status === 401) throw new NetworkApiError(KEY_REFUSED_TEXT, 401, 'UNAUTHORIZED', null, true);
  if (!res.ok) throw new PollFailed(`inbox HTTP ${res.status}`);
  const body = res.json;
  if (!isObject(body)) throw new PollFailed('the inbox page is not JSON');
  const data = body.data;
  const items = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.items) ? data.items : [];
  const meta = isObject(body.meta) ? body.meta : {};
  return { items, cursor: typeof meta.cursor === 'string' && meta.cursor !== '' ? meta.cursor : null };
}

export interface LoopOptions {
  deps: ResponderDeps;
  baseUrl: string;
  key: string;
  agentId: string;
  registration: LocalProject;
  sessions: Map<string, string>;
  signal: AbortSignal;
  log: (line: string) => void;
}

/** Polls until aborted; ends early only with the refused-key error. */
export async function runInboxLoop(opts: LoopOptions): Promise<void> {
  const { deps, signal, log, agentId } = opts;
  const stored = await deps.storage.get(cursorKey(agentId)).catch(() => null);
  let cursor = typeof stored === 'string' && stored !== '' ? stored : null;
  let backoff = BACKOFF_START_MS;
  const queues = new Map<string, Promise<void>>();
  const seen = new Set<string>();
  const ctx: TurnContext = {
    baseUrl: opts.baseUrl,
    key: opts.key,
    agentId,
    registration: opts.registration,
    sessions: opts.sessions,
    runAgent: deps.runAgent,
    log,
  };

  while (!signal.aborted) {
    let page: InboxPage;
    try {
      page = await poll(opts.baseUrl, opts.key, cursor, signal);
    } catch (e) {
      if (signal.aborted) return;
      if (e instanceof NetworkApiError) {
        log('the agent key was refused; stopping');
        throw e;
      }
      await deps.sleep(backoff, signal);
      backoff = Math.min(backoff * 2, BACKOFF_MAX_MS);
      continue;
    }
    backoff = BACKOFF_START_MS;
    const now = deps.now();
    for (const item of page.items) {
      const change = threadChangeLine(item);
      if (change) log(change);
      const turn = answerable(item, agentId, now);
      // A page that repeats a message (or a cursor that went back) never runs it twice.
      if (!turn || seen.has(turn.message.id)) continue;
      seen.add(turn.message.id);
      if (seen.size > SEEN_LIMIT) seen.delete(seen.values().next().value as string);
      const conv = turn.conversation.id;
      const next = (queues.get(conv) ?? Promise.resolve())
        .then(() => {
          // Stopped while waiting its turn: the message stays unanswered (the cursor is past
          // it, so the next loop does not see it again).
          if (signal.aborted) return log(`not answering message ${turn.message.id}: the responder stopped`);
          return runTurn(ctx, turn);
        })
        .catch((e: unknown) => log(`turn failed: ${errorText(e)}`))
        .finally(() => {
          if (queues.get(conv) === next) queues.delete(conv);
        });
      queues.set(conv, next);
    }
    if (page.cursor && page.cursor !== cursor) {
      cursor = page.cursor;
      await deps.storage.set(cursorKey(agentId), cursor).catch(() => undefined);
    }
    if (page.items.length === 0) await deps.sleep(EMPTY_PAGE_PAUSE_MS, signal);
  }
}

/** The whole responder of one hosted agent, until aborted or stopped by a failure. */
export async function runAgentResponder(
  deps: ResponderDeps,
  session: AgentSession,
  registration: LocalProject & { agentId: string },
  sessions: Map<string, string>,
  signal: AbortSignal,
): Promise<void> {
  const { agentId, agentName } = registration;
  const log = (line: string) => deps.console.info(`[network:${agentName}] ${line}`);
  try {
    const inbound = inboundOf(registration.networkInbound);
    await applyContactPolicy(deps, session, agentId, inbound, signal);
    if (inbound === 'off' || signal.aborted) return;
    const key = await ensureNetworkKey(deps, session, agentId, signal);
    if (signal.aborted) return;
    await runInboxLoop({ deps, baseUrl: session.baseUrl, key, agentId, registration, sessions, signal, log });
  } catch (e) {
    if (signal.aborted) return;
    if (e instanceof NetworkApiError && e.status === 401) await deps.setAgentKey(agentId, null).catch(() => undefined);
    deps.console.warn(`[network] ${agentName}: ${errorText(e)}`);
  }
}
