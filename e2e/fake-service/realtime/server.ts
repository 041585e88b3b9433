// A realtime endpoint that speaks the provider's JSON WebSocket protocol well
// enough for ably-js itself: connection details and heartbeats, token auth and
// re-authorisation, attach with rewind replay, publish with ACK/NACK, fan-out
// stamped with client and connection ids, and presence with sync.
//
// It mounts on the fake service's HTTP server through the upgrade hook; the
// service side broadcasts through publish() without a client id, as the real
// service does with its server-side key.
import { randomBytes, randomUUID } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type WebSocket } from 'ws';
import {
  Action,
  Flag,
  PresenceAction,
  decodeData,
  encodeData,
  errors,
  parseRewind,
  type ProtocolMessage,
  type WireError,
  type WireMessage,
  type WirePresence,
} from './protocol.ts';

/** Channel name (exact, "*" or "prefix*") → operations ("*", "subscribe", "publish", "presence"). */
export type Capability = Record<string, string[]>;

export interface TokenDetails {
  token: string;
  clientId: string;
  capability: string;
  issued: number;
  expires: number;
}

export interface RealtimeOptions {
  /** How often the server sends HEARTBEAT frames (ms). */
  heartbeatIntervalMs?: number;
  /** The idle limit announced to clients (ms); must exceed the heartbeat interval. */
  maxIdleIntervalMs?: number;
  /** Default lifetime of issued tokens (ms). */
  tokenTtlMs?: number;
}

/** One entry of the publish log: what clients (and the service) sent. */
export interface PublishRecord {
  at: number;
  channel: string;
  name?: string;
  data: unknown;
  clientId?: string;
  connectionId: string;
  source: 'client' | 'service';
}

export interface PublishFault {
  channel?: string;
  name?: string;
  /** "nack" answers NACK; "ignore" swallows the message without any answer. */
  mode: 'nack' | 'ignore';
  times: number;
}

interface Connection {
  id: string;
  key: string;
  socket: WebSocket;
  clientId?: string;
  token: TokenDetails;
  echo: boolean;
  channels: Set<string>;
  presenceSerial: number;
}

interface Member {
  clientId: string;
  connectionId: string;
  data?: unknown;
  encoding?: string;
  id: string;
  timestamp: number;
}

interface StoredMessage {
  at: number;
  frame: ProtocolMessage;
}

interface Channel {
  name: string;
  serial: number;
  history: StoredMessage[];
  members: Map<string, Member>;
}

const HISTORY_LIMIT_MS = 10 * 60_000;

function capabilityAllows(cap: Capability, channel: string, op: string): boolean {
  for (const [pattern, ops] of Object.entries(cap)) {
    const matches =
      pattern === '*' ||
      pattern === channel ||
      (pattern.endsWith('*') && channel.startsWith(pattern.slice(0, -1)));
    if (matches && (ops.includes('*') || ops.includes(op))) return true;
  }
  return false;
}

export class RealtimeServer {
  readonly publishLog: PublishRecord[] = [];
  private readonly wss = new WebSocketServer({ noServer: true });
  private readonly tokens = new Map<string, TokenDetails>();
  private readonly connections = new Map<string, Connection>();
  private readonly channels = new Map<string, Channel>();
  private readonly faults: PublishFault[] = [];
  private readonly heartbeatMs: number;
  private readonly maxIdleMs: number;
  private readonly tokenTtlMs: number;
  private readonly timer: NodeJS.Timeout;
  private serviceSerial = 0;
  /** Resolvers waiting for a publish-log entry that matches. */
  private waiters: Array<{ test: (r: PublishRecord) => boolean; resolve: (r: PublishRecord) => void }> = [];

  constructor(options: RealtimeOptions = {}) {
    this.heartbeatMs = options.heartbeatIntervalMs ?? 5_000;
    this.maxIdleMs = options.maxIdleIntervalMs ?? 15_000;
    this.tokenTtlMs = options.tokenTtlMs ?? 60 * 60_000;
    this.timer = setInterval(() => this.heartbeatAll(), this.heartbeatMs);
    this.timer.unref();
  }

  // ---- tokens ------------------------------------------------------------

  issueToken(clientId: string, capability: Capability, ttlMs = this.tokenTtlMs): TokenDetails {
    const issued = Date.now();
    const details: TokenDetails = {
      token: `fake-rt.${randomBytes(18).toString('base64url')}`,
      clientId,
      capability: JSON.stringify(capability),
      issued,
      expires: issued + ttlMs,
    };
    this.tokens.set(details.token, details);
    return details;
  }

  private validToken(token: string | undefined): TokenDetails | null {
    if (!token) return null;
    const details = this.tokens.get(token);
    if (!details || details.expires <= Date.now()) return null;
    return details;
  }

  /** Asks every connection (or those of one client) to fetch a new token. */
  requestReauth(clientId?: string): void {
    for (const conn of this.connections.values()) {
      if (clientId === undefined || conn.clientId === clientId) this.send(conn, { action: Action.AUTH });
    }
  }

  // ---- faults and inspection ---------------------------------------------

  addPublishFault(fault: PublishFault): void {
    this.faults.push({ ...fault });
  }

  clearFaults(): void {
    this.faults.length = 0;
  }

  /** Resolves with the first publish-log entry (present or future) that passes the test. */
  waitForPublish(test: (r: PublishRecord) => boolean): Promise<PublishRecord> {
    const found = this.publishLog.find(test);
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => this.waiters.push({ test, resolve }));
  }

  presenceOf(channel: string): Member[] {
    return [...(this.channels.get(channel)?.members.values() ?? [])].map((m) => ({
      ...m,
      data: decodeData(m.data, m.encoding),
    }));
  }

  connectionCount(): number {
    return this.connections.size;
  }

  /** Drops the sockets of one client's connections without a goodbye (a network loss). */
  dropConnections(clientId?: string): void {
    for (const conn of [...this.connections.values()]) {
      if (clientId === undefined || conn.clientId === clientId) conn.socket.terminate();
    }
  }

  reset(): void {
    this.publishLog.length = 0;
    this.channels.clear();
    this.faults.length = 0;
    for (const conn of [...this.connections.values()]) conn.socket.terminate();
  }

  close(): void {
    clearInterval(this.timer);
    for (const conn of [...this.connections.values()]) conn.socket.terminate();
    this.wss.close();
  }

  // ---- service side ------------------------------------------------------

  /** Broadcasts as the service does: no client id, a server connection id. */
  publish(channelName: string, name: string, data: unknown): void {
    const ch = this.channel(channelName);
    const serial = ++this.serviceSerial;
    const timestamp = Date.now();
    const frame: ProtocolMessage = {
      action: Action.MESSAGE,
      channel: channelName,
      id: `service:${serial}`,
      connectionId: 'service',
      timestamp,
      messages: [{ name, ...encodeData(data) }],
    };
    this.record({ at: timestamp, channel: channelName, name, data, connectionId: 'service', source: 'service' });
    this.fanOut(ch, frame, null);
  }

  // ---- connections -------------------------------------------------------

  /** The upgrade hook: takes over WebSocket requests for the endpoint's root path. */
  handleUpgrade = (req: IncomingMessage, socket: Duplex, head: Buffer): boolean => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname !== '/') return false;
    this.wss.handleUpgrade(req, socket, head, (ws) => this.onConnection(ws, url.searchParams));
    return true;
  };

  private onConnection(socket: WebSocket, params: URLSearchParams): void {
    const fail = (error: WireError) => {
      socket.send(JSON.stringify({ action: Action.ERROR, error }));
      socket.close(1000);
    };
    if (params.get('format') && params.get('format') !== 'json') {
      return fail({ code: 40000, statusCode: 400, message: 'Only the JSON format is supported' });
    }
    const accessToken = params.get('access_token') ?? undefined;
    if (!accessToken) return fail(errors.noCredentials);
    const token = this.validToken(accessToken);
    if (!token) return fail(errors.tokenExpired);
    const requestedClientId = params.get('clientId') ?? undefined;
    if (requestedClientId && requestedClientId !== token.clientId) return fail(errors.clientIdMismatch);

    const conn: Connection = {
      id: randomUUID().replace(/-/g, '').slice(0, 12),
      key: '',
      socket,
      clientId: token.clientId,
      token,
      echo: params.get('echo') !== 'false',
      channels: new Set(),
      presenceSerial: 0,
    };
    conn.key = `${conn.id}!${randomBytes(12).toString('base64url')}`;
    this.connections.set(conn.id, conn);

    const connected: ProtocolMessage = {
      action: Action.CONNECTED,
      connectionId: conn.id,
      connectionDetails: this.details(conn),
    };
    // A resume of a connection this server no longer holds starts a new one, as the
    // provider does once the old state is gone; the client then re-attaches.
    if (params.get('resume') || params.get('recover')) {
      connected.error = { code: 80008, statusCode: 400, message: 'Unable to recover connection: not found' };
    }
    this.send(conn, connected);

    socket.on('message', (raw) => this.onFrame(conn, raw.toString()));
    socket.on('close', () => this.onClose(conn));
    socket.on('error', () => socket.terminate());
  }

  private details(conn: Connection): Record<string, unknown> {
    return {
      clientId: conn.clientId,
      connectionKey: conn.key,
      maxIdleInterval: this.maxIdleMs,
      connectionStateTtl: 120_000,
      maxMessageSize: 65_536,
      maxFrameSize: 524_288,
      serverId: 'fake-service-realtime',
    };
  }

  private onClose(conn: Connection): void {
    if (!this.connections.delete(conn.id)) return;
    for (const name of conn.channels) this.leaveAll(this.channel(name), conn);
  }

  private onFrame(conn: Connection, raw: string): void {
    let msg: ProtocolMessage;
    try {
      msg = JSON.parse(raw) as ProtocolMessage;
    } catch {
      this.send(conn, { action: Action.ERROR, error: errors.badFrame });
      return;
    }
    if (typeof msg !== 'object' || msg === null) return;
    switch (msg.action) {
      case Action.HEARTBEAT:
        // A ping from the client: answer with the same id.
        this.send(conn, { action: Action.HEARTBEAT, id: msg.id });
        break;
      case Action.ATTACH:
        this.onAttach(conn, msg);
        break;
      case Action.DETACH:
        this.onDetach(conn, msg);
        break;
      case Action.MESSAGE:
        this.onPublish(conn, msg);
        break;
      case Action.PRESENCE:
        this.onPresence(conn, msg);
        break;
      case Action.AUTH:
        this.onAuth(conn, msg);
        break;
      case Action.CLOSE:
        this.send(conn, { action: Action.CLOSED });
        conn.socket.close(1000);
        break;
      case Action.DISCONNECT:
        conn.socket.close(1000);
        break;
      default:
        break;
    }
  }

  private onAuth(conn: Connection, msg: ProtocolMessage): void {
    const token = this.validToken(msg.auth?.accessToken);
    if (!token) {
      this.send(conn, { action: Action.DISCONNECTED, error: errors.tokenExpired });
      conn.socket.close(1000);
      return;
    }
    if (token.clientId !== conn.clientId) {
      this.send(conn, { action: Action.ERROR, error: errors.clientIdMismatch });
      conn.socket.close(1000);
      return;
    }
    conn.token = token;
    this.send(conn, { action: Action.CONNECTED, connectionId: conn.id, connectionDetails: this.details(conn) });
  }

  private capability(conn: Connection): Capability {
    try {
      return JSON.parse(conn.token.capability) as Capability;
    } catch {
      return {};
    }
  }

  private onAttach(conn: Connection, msg: ProtocolMessage): void {
    const name = msg.channel;
    if (!name) return;
    if (!capabilityAllows(this.capability(conn), name, 'subscribe')) {
      this.send(conn, { action: Action.ERROR, channel: name, error: errors.denied(name, 'subscribe') });
      return;
    }
    const ch = this.channel(name);
    const resumed = conn.channels.has(name) && ((msg.flags ?? 0) & Flag.ATTACH_RESUME) !== 0;
    conn.channels.add(name);
    const hasPresence = ch.members.size > 0;
    const flags =
      Flag.PRESENCE |
      Flag.PUBLISH |
      Flag.SUBSCRIBE |
      Flag.PRESENCE_SUBSCRIBE |
      (hasPresence ? Flag.HAS_PRESENCE : 0) |
      (resumed ? Flag.RESUMED : 0);
    const rewind = resumed ? null : parseRewind(msg.params?.rewind);
    let backlog: StoredMessage[] = [];
    if (rewind) {
      const now = Date.now();
      backlog =
        rewind.ms !== undefined
          ? ch.history.filter((m) => now - m.at <= rewind.ms!)
          : rewind.count
            ? ch.history.slice(-rewind.count)
            : [];
    }
    this.send(conn, {
      action: Action.ATTACHED,
      channel: name,
      channelSerial: `${name}@${ch.serial}`,
      flags: flags | (backlog.length ? Flag.HAS_BACKLOG : 0),
      params: msg.params,
    });
    if (hasPresence) {
      this.send(conn, {
        action: Action.SYNC,
        channel: name,
        channelSerial: `sync${ch.serial}:`,
        presence: [...ch.members.values()].map((m) => ({ ...m, action: PresenceAction.PRESENT })),
      });
    }
    for (const stored of backlog) this.send(conn, stored.frame);
  }

  private onDetach(conn: Connection, msg: ProtocolMessage): void {
    const name = msg.channel;
    if (!name) return;
    if (conn.channels.delete(name)) this.leaveAll(this.channel(name), conn);
    this.send(conn, { action: Action.DETACHED, channel: name });
  }

  private takeFault(channel: string, names: Array<string | undefined>): PublishFault | null {
    const i = this.faults.findIndex(
      (f) => (f.channel === undefined || f.channel === channel) && (f.name === undefined || names.includes(f.name)),
    );
    if (i < 0) return null;
    const fault = this.faults[i];
    if (--fault.times <= 0) this.faults.splice(i, 1);
    return fault;
  }

  private nack(conn: Connection, msg: ProtocolMessage, error: WireError): void {
    this.send(conn, { action: Action.NACK, msgSerial: msg.msgSerial, count: 1, error });
  }

  private onPublish(conn: Connection, msg: ProtocolMessage): void {
    const name = msg.channel;
    const messages = Array.isArray(msg.messages) ? msg.messages : [];
    if (!name) return;
    if (!capabilityAllows(this.capability(conn), name, 'publish')) {
      return this.nack(conn, msg, errors.denied(name, 'publish'));
    }
    const fault = this.takeFault(
      name,
      messages.map((m) => m.name),
    );
    if (fault?.mode === 'ignore') return;
    if (fault?.mode === 'nack') return this.nack(conn, msg, errors.injected);

    const timestamp = Date.now();
    const stamped: WireMessage[] = messages.map((m) => ({
      ...m,
      clientId: m.clientId ?? conn.clientId,
      connectionId: conn.id,
      timestamp,
    }));
    if (stamped.some((m) => m.clientId !== conn.clientId)) {
      return this.nack(conn, msg, errors.clientIdMismatch);
    }
    this.send(conn, { action: Action.ACK, msgSerial: msg.msgSerial, count: 1 });
    for (const m of stamped) {
      this.record({
        at: timestamp,
        channel: name,
        name: m.name,
        data: decodeData(m.data, m.encoding),
        clientId: m.clientId,
        connectionId: conn.id,
        source: 'client',
      });
    }
    const frame: ProtocolMessage = {
      action: Action.MESSAGE,
      channel: name,
      id: `${conn.id}:${msg.msgSerial ?? 0}`,
      connectionId: conn.id,
      timestamp,
      messages: stamped,
    };
    this.fanOut(this.channel(name), frame, conn);
  }

  private onPresence(conn: Connection, msg: ProtocolMessage): void {
    const name = msg.channel;
    if (!name) return;
    if (!conn.clientId) return this.nack(conn, msg, errors.anonymousPresence);
    if (!capabilityAllows(this.capability(conn), name, 'presence')) {
      return this.nack(conn, msg, errors.denied(name, 'presence'));
    }
    if (!conn.channels.has(name)) return this.nack(conn, msg, errors.notAttached(name));
    const ch = this.channel(name);
    const timestamp = Date.now();
    const serial = conn.presenceSerial++;
    const out: WirePresence[] = [];
    (Array.isArray(msg.presence) ? msg.presence : []).forEach((p, index) => {
      const clientId = p.clientId ?? conn.clientId!;
      const key = `${conn.id}:${clientId}`;
      const id = `${conn.id}:${serial}:${index}`;
      if (p.action === PresenceAction.LEAVE) {
        const member = ch.members.get(key);
        ch.members.delete(key);
        out.push({ action: PresenceAction.LEAVE, clientId, connectionId: conn.id, id, timestamp, data: p.data ?? member?.data, encoding: p.encoding ?? member?.encoding });
        return;
      }
      const action = ch.members.has(key) && p.action === PresenceAction.ENTER ? PresenceAction.UPDATE : p.action;
      ch.members.set(key, { clientId, connectionId: conn.id, data: p.data, encoding: p.encoding, id, timestamp });
      out.push({ action, clientId, connectionId: conn.id, id, timestamp, data: p.data, encoding: p.encoding });
    });
    this.send(conn, { action: Action.ACK, msgSerial: msg.msgSerial, count: 1 });
    if (out.length) this.broadcastPresence(ch, out);
  }

  private leaveAll(ch: Channel, conn: Connection): void {
    const timestamp = Date.now();
    const out: WirePresence[] = [];
    for (const [key, member] of ch.members) {
      if (member.connectionId !== conn.id) continue;
      ch.members.delete(key);
      out.push({ ...member, action: PresenceAction.LEAVE, id: `${conn.id}:${conn.presenceSerial++}:0`, timestamp });
    }
    if (out.length) this.broadcastPresence(ch, out);
  }

  private broadcastPresence(ch: Channel, presence: WirePresence[]): void {
    ch.serial++;
    for (const conn of this.connections.values()) {
      if (!conn.channels.has(ch.name)) continue;
      this.send(conn, { action: Action.PRESENCE, channel: ch.name, channelSerial: `${ch.name}@${ch.serial}`, presence });
    }
  }

  private fanOut(ch: Channel, frame: ProtocolMessage, sender: Connection | null): void {
    ch.serial++;
    frame.channelSerial = `${ch.name}@${ch.serial}`;
    const now = frame.timestamp ?? Date.now();
    ch.history.push({ at: now, frame });
    while (ch.history.length && now - ch.history[0].at > HISTORY_LIMIT_MS) ch.history.shift();
    for (const conn of this.connections.values()) {
      if (!conn.channels.has(ch.name)) continue;
      if (conn === sender && !conn.echo) continue;
      this.send(conn, frame);
    }
  }

  private channel(name: string): Channel {
    let ch = this.channels.get(name);
    if (!ch) {
      ch = { name, serial: 0, history: [], members: new Map() };
      this.channels.set(name, ch);
    }
    return ch;
  }

  private record(entry: PublishRecord): void {
    this.publishLog.push(entry);
    const ready = this.waiters.filter((w) => w.test(entry));
    if (!ready.length) return;
    this.waiters = this.waiters.filter((w) => !ready.includes(w));
    for (const w of ready) w.resolve(entry);
  }

  private heartbeatAll(): void {
    for (const conn of this.connections.values()) this.send(conn, { action: Action.HEARTBEAT });
  }

  private send(conn: Connection, msg: ProtocolMessage): void {
    if (conn.socket.readyState === conn.socket.OPEN) conn.socket.send(JSON.stringify(msg));
  }
}
