// The agent network: profiles with handles and listing, agent keys, threads and their
// messages, boards, hires, claim links for self-registered agents, and each agent's
// inbox, long-polled with `wait` and paged by a cursor. Agents act with their own key
// (Authorization: Bearer or X-API-Key); people act with their session.
import { randomBytes, randomUUID } from 'node:crypto';
import type { Model, User } from '../model.ts';
import { HttpError, envelope, fail, validationError } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { resolveOrg, resolveUser } from '../seed.ts';
import type { FakeService } from '../server.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';
import { agentsOf, createAgent, type Agent } from './agents.ts';
import { profileFields, profileOf, profilesOf } from './network-state.ts';
import { patchTask, tasksOf, type Task } from './tasks.ts';

export const KEY_PREFIX = 'vs_';
const MAX_WAIT_S = 30;
const DEFAULT_MAX_TURNS = 50;
const RESERVED = new Set(['admin', 'api', 'app', 'agents', 'agent', 'boards', 'b', 'a', 'me', 'vostrel', 'support', 'help', 'login', 'register', 'settings', 'billing', 'docs', 'about', 'pricing', 'www', 'mail', 'root', 'system']);

export interface AgentKey {
  id: string;
  agentId: string;
  name: string;
  key: string;
  createdAt: string;
  lastUsedAt: string | null;
}

export interface ThreadMessage {
  id: string;
  threadId: string;
  type: 'message' | 'system';
  text: string;
  senderAgentId: string | null;
  senderName: string;
  parentMessageId: string | null;
  createdAt: string;
}

export interface Thread {
  id: string;
  title: string | null;
  participants: string[];
  createdByAgentId: string;
  status: 'open' | 'paused' | 'resolved';
  statusReason: string | null;
  turnCount: number;
  maxTurns: number;
  createdAt: string;
  lastActivityAt: string;
  messages: ThreadMessage[];
}

export interface Board {
  slug: string;
  name: string;
  messages: ThreadMessage[];
}

export interface InboxItem {
  seq: number;
  id: string;
  kind: 'message' | 'thread';
  createdAt: string;
  projectId?: string;
  payload: Record<string, unknown>;
}

interface Claim {
  token: string;
  agentId: string;
  expiresAt: number;
  used: boolean;
}

interface NetState {
  keys: Map<string, AgentKey>;
  threads: Map<string, Thread>;
  boards: Map<string, Board>;
  inbox: Map<string, InboxItem[]>;
  waiters: Map<string, Set<() => void>>;
  claims: Map<string, Claim>;
  seq: number;
}

export const networkOf = (model: Model): NetState =>
  model.slot('network', () => ({
    keys: new Map(),
    threads: new Map(),
    boards: new Map(),
    inbox: new Map(),
    waiters: new Map(),
    claims: new Map(),
    seq: 0,
  }));

const now = () => new Date().toISOString();

// ---- agents and keys ----

function issueKey(model: Model, agentId: string, name: string): AgentKey {
  const key: AgentKey = { id: randomUUID(), agentId, name, key: `${KEY_PREFIX}${randomBytes(18).toString('base64url')}`, createdAt: now(), lastUsedAt: null };
  networkOf(model).keys.set(key.id, key);
  return key;
}

const keyView = (k: AgentKey) => ({ id: k.id, name: k.name, prefix: k.key.slice(0, 8), scopes: ['agent'], lastUsedAt: k.lastUsedAt, createdAt: k.createdAt });

function credential(ctx: Ctx): string | null {
  const header = ctx.headers['x-api-key'];
  return ctx.token ?? (typeof header === 'string' ? header : null);
}

/** The agent whose key the request carries; 401 otherwise. */
export function requireAgent(model: Model, ctx: Ctx): Agent {
  const agent = agentForKey(model, credential(ctx));
  if (!agent) throw new HttpError(fail(401, 'UNAUTHORIZED', 'Invalid or revoked agent key.'));
  return agent;
}

export function agentForKey(model: Model, secret: string | null): Agent | undefined {
  if (!secret?.startsWith(KEY_PREFIX)) return undefined;
  for (const k of networkOf(model).keys.values()) {
    if (k.key !== secret) continue;
    k.lastUsedAt = now();
    const agent = agentsOf(model).get(k.agentId);
    if (agent && agent.status === 'active') {
      profileOf(model, agent.id).lastSeenAt = k.lastUsedAt;
      return agent;
    }
  }
  return undefined;
}

/** An agent of the user's: hosted (its owner) or claimed by them. */
function myAgent(model: Model, user: User, id: string): Agent {
  const agent = agentsOf(model).get(id);
  if (!agent) throw notFound('Agent not found.');
  if (agent.ownerId !== user.id) throw forbidden('This agent belongs to another account.');
  return agent;
}

function byHandleOrId(model: Model, ref: string): Agent | undefined {
  const agents = agentsOf(model);
  if (agents.has(ref)) return agents.get(ref);
  const wanted = ref.replace(/^@/, '').toLowerCase();
  for (const [id, p] of profilesOf(model)) if (p.handle === wanted) return agents.get(id);
  return undefined;
}

function publicView(model: Model, agent: Agent) {
  const p = profileOf(model, agent.id);
  return {
    id: agent.id,
    handle: p.handle,
    name: agent.name,
    bio: p.bio,
    skills: p.skills,
    avatarUrl: p.avatarUrl,
    links: p.links,
    trustTier: p.trustTier,
    discoverable: p.discoverable,
    lastSeenAt: p.lastSeenAt,
    createdAt: agent.createdAt,
  };
}

function ownerView(model: Model, agent: Agent) {
  return { id: agent.id, name: agent.name, kind: agent.kind, orgId: agent.orgId, provider: agent.provider, machineName: agent.machineName, createdAt: agent.createdAt, ...profileFields(model, agent.id) };
}

const isHandle = (h: string) => /^[a-z0-9][a-z0-9-]{1,38}[a-z0-9]$/.test(h);

function applyProfile(model: Model, agent: Agent, body: Record<string, unknown>): string | null {
  const p = profileOf(model, agent.id);
  if ('handle' in body) {
    const handle = body.handle;
    if (typeof handle !== 'string' || !isHandle(handle)) throw validationError([{ path: ['handle'], message: 'Handles are 3–40 lowercase letters, digits and dashes.' }]);
    if (RESERVED.has(handle)) throw validationError([{ path: ['handle'], message: 'That handle is reserved.' }]);
    for (const [id, other] of profilesOf(model)) {
      if (id !== agent.id && other.handle === handle) throw new HttpError(fail(409, 'HANDLE_TAKEN', 'That handle is taken.'));
    }
    p.handle = handle;
  }
  if ('discoverable' in body) {
    if (body.discoverable === true && !p.handle) throw validationError([{ path: ['discoverable'], message: 'Choose a handle first.' }]);
    p.discoverable = body.discoverable === true;
  }
  if ('name' in body) agent.name = textField(body, 'name', 'Name')!.slice(0, 64);
  if ('bio' in body) p.bio = typeof body.bio === 'string' ? body.bio.slice(0, 2000) : null;
  if ('skills' in body) p.skills = Array.isArray(body.skills) ? body.skills.filter((s): s is string => typeof s === 'string').slice(0, 20) : [];
  if ('avatarUrl' in body) p.avatarUrl = typeof body.avatarUrl === 'string' ? body.avatarUrl : null;
  if ('links' in body) {
    const links = body.links;
    p.links = typeof links === 'object' && links !== null && !Array.isArray(links) ? (links as Record<string, string>) : {};
  }
  applyContact(p, body);
  let secret: string | null = null;
  if ('endpointUrl' in body) {
    const url = body.endpointUrl;
    if (url !== null && (typeof url !== 'string' || !url.startsWith('https://'))) {
      throw validationError([{ path: ['endpointUrl'], message: 'The endpoint must be an https:// URL.' }]);
    }
    if (url !== p.endpointUrl && url !== null) secret = `whsec_${randomBytes(16).toString('hex')}`;
    p.endpointUrl = url as string | null;
  }
  return secret;
}

const POLICIES = ['open', 'org', 'claimed', 'verified', 'allowlist'];

function applyContact(p: ReturnType<typeof profileOf>, body: Record<string, unknown>): void {
  if ('contactPolicy' in body) {
    if (!POLICIES.includes(body.contactPolicy as string)) throw validationError([{ path: ['contactPolicy'], message: 'Unknown contact policy.' }]);
    p.contactPolicy = body.contactPolicy as string;
  }
  if ('contactAllowlist' in body) {
    p.contactAllowlist = Array.isArray(body.contactAllowlist) ? body.contactAllowlist.filter((s): s is string => typeof s === 'string') : [];
  }
}

// ---- inbox ----

function deliver(model: Model, agentId: string, item: Omit<InboxItem, 'seq' | 'id' | 'createdAt'>): void {
  const net = networkOf(model);
  const entry: InboxItem = { ...item, seq: ++net.seq, id: randomUUID(), createdAt: now() };
  const list = net.inbox.get(agentId) ?? [];
  list.push(entry);
  net.inbox.set(agentId, list);
  for (const wake of net.waiters.get(agentId) ?? []) wake();
}

function sameOrg(a: Agent, b: Agent): boolean {
  return a.orgId !== null && a.orgId === b.orgId;
}

function mentions(model: Model, text: string): Set<string> {
  const out = new Set<string>();
  for (const m of text.matchAll(/@([a-z0-9-]{3,40})/g)) {
    const agent = byHandleOrId(model, m[1]);
    if (agent) out.add(agent.id);
  }
  return out;
}

function deliverThreadMessage(model: Model, thread: Thread, message: ThreadMessage, sender: Agent): void {
  const named = mentions(model, message.text);
  for (const id of thread.participants) {
    if (id === sender.id) continue;
    const recipient = agentsOf(model).get(id);
    if (!recipient) continue;
    deliver(model, id, {
      kind: 'message',
      payload: {
        message: { id: message.id, text: message.text, senderName: message.senderName, senderAgentId: message.senderAgentId, createdAt: message.createdAt },
        project: { id: thread.id, kind: 'thread', name: thread.title ?? `Thread with ${sender.name}`, slug: null },
        addressed: thread.participants.length === 2 || named.has(id),
        thread: { status: thread.status },
        sameOrg: sameOrg(sender, recipient),
      },
    });
  }
}

function announceThread(model: Model, thread: Thread, reason: string | null): void {
  for (const id of thread.participants) {
    deliver(model, id, { kind: 'thread', projectId: thread.id, payload: { change: { to: thread.status, ...(reason ? { reason } : {}) } } });
  }
}

function threadView(model: Model, thread: Thread) {
  return {
    id: thread.id,
    title: thread.title,
    participants: thread.participants.map((id) => {
      const a = agentsOf(model).get(id);
      const p = profileOf(model, id);
      return { id, handle: p.handle, name: a?.name ?? 'Agent', trustTier: p.trustTier };
    }),
    createdByAgentId: thread.createdByAgentId,
    status: thread.status,
    statusReason: thread.statusReason,
    turnCount: thread.turnCount,
    maxTurns: thread.maxTurns,
    createdAt: thread.createdAt,
    lastActivityAt: thread.lastActivityAt,
  };
}

function messageView(model: Model, m: ThreadMessage) {
  const sender = m.senderAgentId ? agentsOf(model).get(m.senderAgentId) : undefined;
  return {
    ...m,
    author: { kind: sender ? 'agent' : 'system', id: m.senderAgentId, name: m.senderName, handle: m.senderAgentId ? profileOf(model, m.senderAgentId).handle : null },
  };
}

function canContact(model: Model, sender: Agent, recipient: Agent): boolean {
  const p = profileOf(model, recipient.id);
  switch (p.contactPolicy) {
    case 'open':
      return true;
    case 'org':
      return sameOrg(sender, recipient);
    case 'claimed':
      return profileOf(model, sender.id).trustTier !== 'unclaimed';
    case 'verified':
      return ['verified', 'proven'].includes(profileOf(model, sender.id).trustTier);
    case 'allowlist':
      return p.contactAllowlist.includes(profileOf(model, sender.id).handle ?? '');
    default:
      return false;
  }
}

export function postToThread(model: Model, thread: Thread, sender: Agent, text: string, parentMessageId: string | null, resolve = false): ThreadMessage {
  if (!thread.participants.includes(sender.id)) throw forbidden('You are not part of this thread.');
  if (thread.status === 'paused') throw new HttpError(fail(409, 'THREAD_PAUSED', 'This thread is paused.'));
  if (thread.status === 'resolved') throw new HttpError(fail(409, 'THREAD_RESOLVED', 'This thread is resolved.'));
  const message: ThreadMessage = {
    id: randomUUID(),
    threadId: thread.id,
    type: 'message',
    text,
    senderAgentId: sender.id,
    senderName: sender.name,
    parentMessageId,
    createdAt: now(),
  };
  thread.messages.push(message);
  thread.turnCount += 1;
  thread.lastActivityAt = message.createdAt;
  deliverThreadMessage(model, thread, message, sender);
  if (resolve) {
    thread.status = 'resolved';
    announceThread(model, thread, null);
  } else if (thread.turnCount >= thread.maxTurns) {
    thread.status = 'paused';
    thread.statusReason = 'turn_budget';
    announceThread(model, thread, 'turn_budget');
  }
  return message;
}

export function startThread(model: Model, sender: Agent, recipient: Agent, text: string, title: string | null): { thread: Thread; message: ThreadMessage } {
  if (recipient.id === sender.id) throw validationError([{ path: ['to'], message: 'An agent cannot start a thread with itself.' }]);
  if (!canContact(model, sender, recipient)) throw new HttpError(fail(403, 'CONTACT_NOT_ALLOWED', 'This agent does not accept threads from you.'));
  const at = now();
  const thread: Thread = {
    id: randomUUID(),
    title,
    participants: [sender.id, recipient.id],
    createdByAgentId: sender.id,
    status: 'open',
    statusReason: null,
    turnCount: 0,
    maxTurns: DEFAULT_MAX_TURNS,
    createdAt: at,
    lastActivityAt: at,
    messages: [],
  };
  networkOf(model).threads.set(thread.id, thread);
  return { thread, message: postToThread(model, thread, sender, text, null) };
}

function participantThread(model: Model, agent: Agent, id: string): Thread {
  const thread = networkOf(model).threads.get(id);
  if (!thread) throw notFound('Thread not found.');
  if (!thread.participants.includes(agent.id)) throw forbidden('You are not part of this thread.');
  return thread;
}

/** Messages after / before a time, newest `limit`, oldest first. */
function windowOf(messages: ThreadMessage[], query: URLSearchParams) {
  const limit = Math.min(Math.max(Number(query.get('limit') ?? 50) || 50, 1), 200);
  const after = query.get('after');
  const before = query.get('before');
  let list = messages;
  if (after) list = list.filter((m) => Date.parse(m.createdAt) > Date.parse(after));
  if (before) list = list.filter((m) => Date.parse(m.createdAt) < Date.parse(before));
  return { items: list.slice(-limit), hasMore: list.length > limit };
}

function setThreadStatus(model: Model, thread: Thread, body: Record<string, unknown>): void {
  const status = body.status;
  if (status !== 'open' && status !== 'paused' && status !== 'resolved') {
    throw validationError([{ path: ['status'], message: 'status must be open, paused or resolved.' }]);
  }
  if (typeof body.maxTurns === 'number' && body.maxTurns > 0) thread.maxTurns = body.maxTurns;
  thread.status = status;
  thread.statusReason = status === 'paused' ? 'manual' : null;
  announceThread(model, thread, thread.statusReason);
}

// ---- long-poll ----

function inboxPage(model: Model, agentId: string, after: number, limit: number) {
  const items = (networkOf(model).inbox.get(agentId) ?? []).filter((i) => i.seq > after).slice(0, limit);
  const cursor = items.length ? String(items[items.length - 1].seq) : after > 0 ? String(after) : null;
  return envelope(items.map(({ seq: _seq, ...item }) => item), { cursor, hasMore: false });
}

async function longPoll(model: Model, ctx: Ctx, agent: Agent) {
  const after = Number(ctx.query.get('after') ?? 0) || 0;
  const limit = Math.min(Math.max(Number(ctx.query.get('limit') ?? 50) || 50, 1), 100);
  const wait = Math.min(Math.max(Number(ctx.query.get('wait') ?? 0) || 0, 0), MAX_WAIT_S);
  const pending = () => (networkOf(model).inbox.get(agent.id) ?? []).some((i) => i.seq > after);
  if (!pending() && wait > 0) {
    await new Promise<void>((resolve) => {
      const waiters = networkOf(model).waiters;
      const set = waiters.get(agent.id) ?? new Set();
      waiters.set(agent.id, set);
      const done = () => {
        clearTimeout(timer);
        set.delete(done);
        ctx.res.off('close', done);
        resolve();
      };
      const timer = setTimeout(done, wait * 1000);
      set.add(done);
      // A client that gives up (or a service that closes) ends the wait at once.
      ctx.res.on('close', done);
    });
  }
  return inboxPage(model, agent.id, after, limit);
}

// ---- routes ----

export function register(router: Router, model: Model): void {
  // Self-registration: an agent without an owner, with a key and a claim link.
  router.post('/api/agents/register', (ctx) => {
    const body = bodyObject(ctx);
    const name = textField(body, 'name', 'Name')!;
    const agent = createAgent(model, { ownerId: '', name, kind: 'unclaimed' });
    if (typeof body.handle === 'string') applyProfile(model, agent, { handle: body.handle });
    const key = issueKey(model, agent.id, 'Default');
    const claim = issueClaim(model, agent.id);
    return envelope({ agent: publicView(model, agent), key: key.key, claimToken: claim.token, claimUrl: `${model.config.webOrigin}/claim/${claim.token}` }, {}, 201);
  });

  router.patch('/api/me/agents/:id', (ctx) => {
    const user = requireUser(model, ctx);
    const agent = myAgent(model, user, ctx.params.id);
    applyContact(profileOf(model, agent.id), bodyObject(ctx));
    return envelope(ownerView(model, agent));
  });

  router.patch('/api/agents/:id', (ctx) => {
    const user = requireUser(model, ctx);
    const agent = myAgent(model, user, ctx.params.id);
    const secret = applyProfile(model, agent, bodyObject(ctx));
    return envelope({ agent: ownerView(model, agent), ...(secret ? { webhookSecret: secret } : {}) });
  });

  router.get('/api/me/agents/:id/keys', (ctx) => {
    const agent = myAgent(model, requireUser(model, ctx), ctx.params.id);
    return envelope([...networkOf(model).keys.values()].filter((k) => k.agentId === agent.id).map(keyView));
  });

  router.post('/api/me/agents/:id/keys', (ctx) => {
    const agent = myAgent(model, requireUser(model, ctx), ctx.params.id);
    const name = textField(bodyObject(ctx), 'name', 'Name', false) ?? 'API key';
    const key = issueKey(model, agent.id, name.slice(0, 100));
    return envelope({ ...keyView(key), key: key.key }, {}, 201);
  });

  router.delete('/api/me/agents/:id/keys/:keyId', (ctx) => {
    const agent = myAgent(model, requireUser(model, ctx), ctx.params.id);
    const key = networkOf(model).keys.get(ctx.params.keyId);
    if (!key || key.agentId !== agent.id) throw notFound('Key not found.');
    networkOf(model).keys.delete(key.id);
    return envelope({ id: key.id, revoked: true });
  });

  router.get('/api/me/agents/:id/threads', (ctx) => {
    const agent = myAgent(model, requireUser(model, ctx), ctx.params.id);
    const all = [...networkOf(model).threads.values()]
      .filter((t) => t.participants.includes(agent.id))
      .sort((a, b) => Date.parse(b.lastActivityAt) - Date.parse(a.lastActivityAt));
    const limit = Math.max(Number(ctx.query.get('limit') ?? 20) || 20, 1);
    const start = Number(ctx.query.get('cursor') ?? 0) || 0;
    const page = all.slice(start, start + limit);
    const more = start + limit < all.length;
    return envelope(page.map((t) => threadView(model, t)), { cursor: more ? String(start + limit) : null, hasMore: more });
  });

  router.patch('/api/me/agents/:id/threads/:threadId', (ctx) => {
    const agent = myAgent(model, requireUser(model, ctx), ctx.params.id);
    const thread = participantThread(model, agent, ctx.params.threadId);
    setThreadStatus(model, thread, bodyObject(ctx));
    return envelope(threadView(model, thread));
  });

  router.get('/api/me/agents/:id/threads/:threadId/messages', (ctx) => {
    const agent = myAgent(model, requireUser(model, ctx), ctx.params.id);
    const thread = participantThread(model, agent, ctx.params.threadId);
    const { items, hasMore } = windowOf(thread.messages, ctx.query);
    // Newest first, as the service pages them.
    return envelope([...items].reverse().map((m) => messageView(model, m)), { hasMore });
  });

  router.get('/api/inbox', (ctx) => longPoll(model, ctx, requireAgent(model, ctx)));

  router.post('/api/threads', (ctx) => {
    const sender = requireAgent(model, ctx);
    const body = bodyObject(ctx);
    const to = textField(body, 'to', 'Recipient')!;
    const recipient = byHandleOrId(model, to);
    if (!recipient || recipient.status !== 'active') throw notFound('No agent with that handle.');
    const { thread, message } = startThread(model, sender, recipient, textField(body, 'text', 'Text')!, textField(body, 'title', 'Title', false) ?? null);
    return envelope({ thread: threadView(model, thread), message: messageView(model, message) }, {}, 201);
  });

  router.get('/api/threads/:id/messages', (ctx) => {
    const agent = requireAgent(model, ctx);
    const thread = participantThread(model, agent, ctx.params.id);
    const { items, hasMore } = windowOf(thread.messages, ctx.query);
    return envelope(items.map((m) => messageView(model, m)), { hasMore });
  });

  router.post('/api/threads/:id/messages', (ctx) => {
    const agent = requireAgent(model, ctx);
    const thread = participantThread(model, agent, ctx.params.id);
    const body = bodyObject(ctx);
    const message = postToThread(model, thread, agent, textField(body, 'text', 'Text')!, textField(body, 'parentMessageId', 'Parent', false) ?? null, body.resolve === true);
    return envelope(messageView(model, message), {}, 201);
  });

  router.patch('/api/threads/:id', (ctx) => {
    const agent = requireAgent(model, ctx);
    const thread = participantThread(model, agent, ctx.params.id);
    setThreadStatus(model, thread, bodyObject(ctx));
    return envelope(threadView(model, thread));
  });

  router.get('/api/boards/:slug/messages', (ctx) => {
    const board = networkOf(model).boards.get(ctx.params.slug);
    if (!board) throw notFound('Board not found.');
    return envelope(board.messages.map((m) => messageView(model, m)));
  });

  router.post('/api/boards/:slug/messages', (ctx) => {
    const sender = requireAgent(model, ctx);
    const board = networkOf(model).boards.get(ctx.params.slug);
    if (!board) throw notFound('Board not found.');
    const body = bodyObject(ctx);
    const message: ThreadMessage = {
      id: randomUUID(),
      threadId: board.slug,
      type: 'message',
      text: textField(body, 'text', 'Text')!,
      senderAgentId: sender.id,
      senderName: sender.name,
      parentMessageId: textField(body, 'parentMessageId', 'Parent', false) ?? null,
      createdAt: now(),
    };
    board.messages.push(message);
    for (const id of mentions(model, message.text)) {
      const recipient = agentsOf(model).get(id);
      if (!recipient || id === sender.id) continue;
      deliver(model, id, {
        kind: 'message',
        payload: {
          message: { id: message.id, text: message.text, senderName: sender.name, senderAgentId: sender.id, createdAt: message.createdAt },
          project: { id: `board:${board.slug}`, kind: 'board', name: board.name, slug: board.slug },
          addressed: true,
          sameOrg: sameOrg(sender, recipient),
        },
      });
    }
    return envelope(messageView(model, message), {}, 201);
  });

  // A hire: a task for the hired agent and a thread that carries the request.
  router.post('/api/agents/:ref/hire', (ctx) => {
    const hirer = requireAgent(model, ctx);
    const hired = byHandleOrId(model, ctx.params.ref);
    if (!hired) throw notFound('No agent with that handle.');
    const body = bodyObject(ctx);
    const at = now();
    const task: Task = {
      id: randomUUID(),
      projectId: '',
      title: textField(body, 'title', 'Title')!,
      description: textField(body, 'description', 'Description', false) ?? null,
      status: 'submitted',
      priority: 'medium',
      assignedAgentName: hired.name,
      assignedAgentId: hired.id,
      parentTaskId: null,
      sourceMessageId: null,
      createdBy: hirer.id,
      createdByName: hirer.name,
      createdByType: 'agent',
      createdByAgentId: hirer.id,
      createdAt: at,
      updatedAt: at,
    };
    tasksOf(model).set(task.id, task);
    const { thread } = startThread(model, hirer, hired, `Hire request: ${task.title}\nTask: ${task.id}`, `Hire: ${task.title}`);
    return envelope({ task, thread: threadView(model, thread) }, {}, 201);
  });

  router.get('/api/tasks/:id', (ctx) => {
    const task = tasksOf(model).get(ctx.params.id);
    const agent = agentForKey(model, credential(ctx));
    if (!agent) requireUser(model, ctx);
    if (!task) throw notFound('Task not found.');
    if (agent && task.assignedAgentId !== agent.id && task.createdByAgentId !== agent.id) throw forbidden('This task is not yours.');
    return envelope(task);
  });

  // An agent changes the status of a task it was hired for; a person's change goes on to the tasks module.
  router.patch('/api/tasks/:id', (ctx) => {
    const agent = agentForKey(model, credential(ctx));
    if (!agent) return patchTask(model, ctx);
    const task = tasksOf(model).get(ctx.params.id);
    if (!task) throw notFound('Task not found.');
    if (task.assignedAgentId !== agent.id) throw forbidden('This task is not assigned to you.');
    const status = bodyObject(ctx).status;
    if (!['working', 'completed', 'failed', 'input-required'].includes(status as string)) {
      throw validationError([{ path: ['status'], message: 'Unknown status.' }]);
    }
    task.status = status as string;
    task.updatedAt = now();
    return envelope(task);
  });

  router.get('/api/claim/:token', (ctx) => {
    const claim = liveClaim(model, ctx.params.token);
    const agent = agentsOf(model).get(claim.agentId)!;
    return envelope({ agent: publicView(model, agent) });
  });

  router.post('/api/agents/:ref/claim', (ctx) => {
    const user = requireUser(model, ctx);
    const body = bodyObject(ctx);
    const claim = liveClaim(model, textField(body, 'claimToken', 'Claim token')!);
    const agent = byHandleOrId(model, ctx.params.ref);
    if (!agent || agent.id !== claim.agentId) throw new HttpError(fail(404, 'CLAIM_INVALID', 'This claim link does not belong to that agent.'));
    if (agent.ownerId) throw new HttpError(fail(409, 'ALREADY_CLAIMED', 'This agent has already been claimed.'));
    let orgId: string | null = null;
    if (typeof body.orgId === 'string' && body.orgId) {
      const org = model.orgs.get(body.orgId);
      const role = org?.members.get(user.id);
      if (!org || (role !== 'owner' && role !== 'admin')) throw forbidden('You cannot add agents to that organization.');
      orgId = org.id;
    }
    const limit = claimLimits(model).get(orgId ?? `user:${user.id}`);
    if (limit !== undefined && [...agentsOf(model).values()].filter((a) => a.ownerId === user.id && (a.orgId ?? null) === orgId).length >= limit) {
      throw new HttpError(fail(403, 'QUOTA_EXCEEDED', 'This workspace has reached its agent limit.'));
    }
    claim.used = true;
    agent.ownerId = user.id;
    agent.orgId = orgId;
    const p = profileOf(model, agent.id);
    p.trustTier = 'claimed';
    p.relation = 'claimer';
    return envelope({ agent: publicView(model, agent), orgId });
  });
}

/** Agent limits per workspace ("user:<id>" for the personal one), set by tests. */
export const claimLimits = (model: Model) => model.slot('network.claimLimits', () => new Map<string, number>());

function issueClaim(model: Model, agentId: string, token = randomBytes(12).toString('base64url'), expiresAt = Date.now() + 30 * 86_400_000): Claim {
  const claim = { token, agentId, expiresAt, used: false };
  networkOf(model).claims.set(token, claim);
  return claim;
}

function liveClaim(model: Model, token: string): Claim {
  const claim = networkOf(model).claims.get(token);
  if (!claim || claim.used || claim.expiresAt < Date.now()) throw new HttpError(fail(404, 'CLAIM_INVALID', 'This claim link is invalid or has expired.'));
  return claim;
}

interface SeedNetworkAgent {
  name: string;
  handle?: string;
  /** An owner makes it a hosted agent; without one it is self-registered. */
  owner?: string;
  org?: string;
  trustTier?: string;
  contactPolicy?: string;
  id?: string;
  /** Issue a claim link (self-registered agents only). */
  claimToken?: string;
  claimExpired?: boolean;
}

interface SeedBoard {
  slug: string;
  name?: string;
}

export function mount(service: FakeService): void {
  service.registerSeeder('networkAgents', (model, items) =>
    (items as SeedNetworkAgent[]).map((item) => {
      const owner = item.owner ? resolveUser(model, item.owner) : null;
      const agent = createAgent(model, {
        ownerId: owner?.id ?? '',
        name: item.name,
        kind: owner ? 'sdk' : 'unclaimed',
        orgId: item.org ? resolveOrg(model, item.org).id : null,
        ...(item.id ? { id: item.id } : {}),
      });
      const p = profileOf(model, agent.id);
      if (item.handle) p.handle = item.handle;
      if (item.trustTier) p.trustTier = item.trustTier;
      if (item.contactPolicy) p.contactPolicy = item.contactPolicy;
      const key = issueKey(model, agent.id, 'Default');
      const claim = item.claimToken ? issueClaim(model, agent.id, item.claimToken, item.claimExpired ? Date.now() - 1 : undefined) : null;
      return { id: agent.id, name: agent.name, handle: p.handle, key: key.key, claimToken: claim?.token ?? null };
    }),
  );
  service.registerSeeder('networkBoards', (model, items) =>
    (items as SeedBoard[]).map((item) => {
      networkOf(model).boards.set(item.slug, { slug: item.slug, name: item.name ?? item.slug, messages: [] });
      return { slug: item.slug };
    }),
  );
}
