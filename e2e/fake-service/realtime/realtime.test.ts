// The realtime endpoint against ably-js itself: the client a page runs.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import * as Ably from 'ably';
import { WebSocket } from 'ws';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { RealtimeServer, type Capability } from './server.ts';

let http: Server;
let rt: RealtimeServer;
let port: number;
const clients: Ably.Realtime[] = [];

/** Every token request of the test's clients, with the capability it was given. */
let capabilities = new Map<string, Capability>();
let tokenRequests: string[] = [];

beforeAll(async () => {
  rt = new RealtimeServer({ heartbeatIntervalMs: 200, maxIdleIntervalMs: 1_000 });
  http = createServer((req, res) => {
    if (req.url?.startsWith('/connectivity')) {
      res.writeHead(200, { 'content-type': 'text/plain' }).end('yes');
      return;
    }
    res.writeHead(404).end();
  });
  http.on('upgrade', (req, socket, head) => {
    if (!rt.handleUpgrade(req, socket, head)) socket.destroy();
  });
  await new Promise<void>((resolve) => http.listen(0, '127.0.0.1', resolve));
  port = (http.address() as AddressInfo).port;
});

afterEach(() => {
  for (const c of clients.splice(0)) c.close();
  rt.reset();
  capabilities = new Map();
  tokenRequests = [];
});

afterAll(async () => {
  rt.close();
  await new Promise((resolve) => http.close(resolve));
});

function client(clientId: string, extra: Partial<Ably.ClientOptions> = {}): Ably.Realtime {
  const c = new Ably.Realtime({
    endpoint: '127.0.0.1',
    port,
    tls: false,
    useBinaryProtocol: false,
    connectivityCheckUrl: `http://127.0.0.1:${port}/connectivity`,
    clientId,
    logLevel: 0,
    authCallback: (_params, callback) => {
      tokenRequests.push(clientId);
      callback(null, rt.issueToken(clientId, capabilities.get(clientId) ?? { '*': ['*'] }));
    },
    ...extra,
  });
  clients.push(c);
  return c;
}

async function connected(c: Ably.Realtime): Promise<void> {
  if (c.connection.state !== 'connected') await c.connection.once('connected');
}

function nextMessage(ch: Ably.RealtimeChannel, name?: string): Promise<Ably.InboundMessage> {
  return new Promise((resolve) => {
    const listener = (m: Ably.InboundMessage) => {
      ch.unsubscribe(listener);
      resolve(m);
    };
    if (name) ch.subscribe(name, listener);
    else ch.subscribe(listener);
  });
}

describe('connection', () => {
  it('connects ably-js with its connection details and answers pings', async () => {
    const c = client('user-1');
    await connected(c);
    expect(c.connection.id).toBeTruthy();
    expect(c.connection.key).toContain(c.connection.id!);
    expect(c.auth.clientId).toBe('user-1');
    expect(await c.connection.ping()).toBeGreaterThanOrEqual(0);
  });

  it('sends CONNECTED with connection details, then heartbeats within the idle limit', async () => {
    const token = rt.issueToken('raw', { '*': ['*'] }).token;
    const ws = new WebSocket(`ws://127.0.0.1:${port}/?access_token=${token}&format=json&heartbeats=true&v=5`);
    const frames: Array<{ action: number; connectionDetails?: Record<string, unknown>; at: number }> = [];
    await new Promise<void>((resolve) =>
      ws.on('message', (raw) => {
        frames.push({ ...JSON.parse(raw.toString()), at: Date.now() });
        if (frames.filter((f) => f.action === 0).length === 2) resolve();
      }),
    );
    ws.close();
    expect(frames[0].action).toBe(4);
    expect(frames[0].connectionDetails).toMatchObject({ clientId: 'raw', maxIdleInterval: 1_000 });
    expect(String(frames[0].connectionDetails!.connectionKey).length).toBeGreaterThan(0);
    const [h1, h2] = frames.filter((f) => f.action === 0);
    expect(h2.at - h1.at).toBeLessThan(1_000);
  });

  it('refuses an unknown token and recovers with a fresh one from the callback', async () => {
    let first = true;
    const c = client('user-2', {
      authCallback: (_p, cb) => {
        tokenRequests.push('user-2');
        if (first) {
          first = false;
          cb(null, 'not-a-token');
        } else cb(null, rt.issueToken('user-2', { '*': ['*'] }));
      },
    });
    await connected(c);
    expect(tokenRequests.length).toBe(2);
  });
});

describe('channels', () => {
  it('fans out a publish stamped with client and connection ids, with ACK', async () => {
    const a = client('alice');
    const b = client('bob');
    const chA = a.channels.get('proj:1');
    const chB = b.channels.get('proj:1');
    await Promise.all([chA.attach(), chB.attach()]);
    const atB = nextMessage(chB, 'message');
    const atA = nextMessage(chA, 'message');
    await chA.publish('message', { type: 'chunk', text: 'hé' });
    const [mb, ma] = await Promise.all([atB, atA]);
    expect(mb.data).toEqual({ type: 'chunk', text: 'hé' });
    expect(mb.clientId).toBe('alice');
    expect(mb.connectionId).toBe(a.connection.id);
    expect(ma.connectionId).toBe(a.connection.id);
    expect(rt.publishLog.map((r) => [r.channel, r.clientId, r.source])).toEqual([['proj:1', 'alice', 'client']]);
  });

  it('NACKs a refused publish; the publish promise rejects', async () => {
    const a = client('alice');
    const ch = a.channels.get('proj:2');
    await ch.attach();
    rt.addPublishFault({ channel: 'proj:2', mode: 'nack', times: 1 });
    await expect(ch.publish('message', { type: 'meta' })).rejects.toMatchObject({ code: 50000 });
    await expect(ch.publish('message', { type: 'meta' })).resolves.toBeUndefined();
  });

  it('delivers service broadcasts without a client id', async () => {
    const a = client('alice');
    const ch = a.channels.get('proj:3');
    await ch.attach();
    const got = nextMessage(ch);
    rt.publish('proj:3', 'message', { type: 'message', text: 'stored' });
    const m = await got;
    expect(m.clientId).toBeUndefined();
    expect(m.data).toEqual({ type: 'message', text: 'stored' });
    expect(m.connectionId).not.toBe(a.connection.id);
  });

  it('replays the rewind window on attach, in order', async () => {
    rt.publish('proj:4', 'message', { n: 1 });
    rt.publish('proj:4', 'message', { n: 2 });
    const late = client('carol');
    const ch = late.channels.get('proj:4', { params: { rewind: '2m' } });
    const seen: unknown[] = [];
    const two = new Promise<void>((resolve) =>
      ch.subscribe((m) => {
        seen.push(m.data);
        if (seen.length === 2) resolve();
      }),
    );
    await two;
    expect(seen).toEqual([{ n: 1 }, { n: 2 }]);
    // Without rewind nothing comes back.
    const plain = client('dave').channels.get('proj:4');
    const plainSeen: unknown[] = [];
    plain.subscribe((m) => plainSeen.push(m.data));
    await plain.attach();
    rt.publish('proj:4', 'message', { n: 3 });
    await nextMessage(plain);
    expect(plainSeen).toEqual([{ n: 3 }]);
  });

  it('refuses channels outside the token, and re-authorisation opens them', async () => {
    capabilities.set('erin', { 'proj:a': ['*'] });
    const c = client('erin');
    await c.channels.get('proj:a').attach();
    await expect(c.channels.get('proj:b').attach()).rejects.toMatchObject({ code: 40160 });
    capabilities.set('erin', { 'proj:a': ['*'], 'proj:b': ['*'] });
    const before = c.connection.id;
    await c.auth.authorize();
    expect(c.connection.id).toBe(before);
    await c.channels.get('proj:b').attach();
    expect(c.channels.get('proj:b').state).toBe('attached');
  });

  it('a server AUTH request makes the client fetch a new token', async () => {
    const c = client('frank');
    await connected(c);
    const count = tokenRequests.length;
    const updated = new Promise((resolve) => c.connection.once('update', resolve));
    rt.requestReauth('frank');
    await updated;
    expect(tokenRequests.length).toBe(count + 1);
  });
});

describe('presence', () => {
  it('syncs existing members, then shows enter, update and leave', async () => {
    const a = client('alice');
    const chA = a.channels.get('proj:p');
    await chA.presence.enter({ userId: 'alice', isAgent: true, agents: [{ agentName: 'bot' }] });
    const b = client('bob');
    const chB = b.channels.get('proj:p');
    const members = await chB.presence.get();
    expect(members.map((m) => [m.clientId, m.connectionId, m.data])).toEqual([
      ['alice', a.connection.id, { userId: 'alice', isAgent: true, agents: [{ agentName: 'bot' }] }],
    ]);

    const updated = new Promise<Ably.PresenceMessage>((r) => chB.presence.subscribe('update', r));
    await chA.presence.update({ userId: 'alice', isAgent: false });
    expect((await updated).data).toEqual({ userId: 'alice', isAgent: false });

    const entered = new Promise<Ably.PresenceMessage>((r) => chA.presence.subscribe('enter', r));
    await chB.presence.enter({ userId: 'bob' });
    expect((await entered).clientId).toBe('bob');
    expect((await chA.presence.get()).length).toBe(2);

    const left = new Promise<Ably.PresenceMessage>((r) => chB.presence.subscribe('leave', r));
    a.close();
    expect((await left).clientId).toBe('alice');
    expect((await chB.presence.get()).map((m) => m.clientId)).toEqual(['bob']);
  });

  it('a lost connection leaves presence for the others', async () => {
    const a = client('alice');
    const b = client('bob');
    const chA = a.channels.get('proj:q');
    const chB = b.channels.get('proj:q');
    await chA.presence.enter({ userId: 'alice' });
    await chB.attach();
    expect((await chB.presence.get()).length).toBe(1);
    const left = new Promise<Ably.PresenceMessage>((r) => chB.presence.subscribe('leave', r));
    rt.dropConnections('alice');
    expect((await left).clientId).toBe('alice');
  });
});
