// The fake Vostrel service: an HTTP server on 127.0.0.1 answering the service's
// API from an in-memory model, for development and end-to-end tests.
//
//   const service = await startFakeService({ port: 0 });
//   service.url            http://127.0.0.1:<port>
//   service.model          the in-memory state (model.ts)
//   service.seed({...})    same as POST /__test/seed
//   service.close()
//
// Route modules live in routes/ and are listed in modules.ts; each exports
// `register(router, model)` and may export `mount(service)` for more (the
// realtime endpoint registers its WebSocket upgrade there with
// `service.registerUpgrade`). Test control endpoints are under /__test/ (see
// control.ts); they are neither logged nor subject to faults.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import type { Duplex } from 'node:stream';
import { setTimeout as delay } from 'node:timers/promises';
import { registerControl } from './control.ts';
import { corsHeaders, preflightHeaders } from './cors.ts';
import { FaultTable, faultReply } from './faults.ts';
import { RequestLog } from './log.ts';
import { Model } from './model.ts';
import { defaultModules, type ServiceModule } from './modules.ts';
import { HttpError, fail, type Reply } from './reply.ts';
import { type Ctx, Router } from './router.ts';
import { type Seeder, seed } from './seed.ts';

export type UpgradeHandler = (req: IncomingMessage, socket: Duplex, head: Buffer) => boolean;

export interface FakeServiceOptions {
  /** 0 picks a free port. Default 8787, the local profile's API port. */
  port?: number;
  host?: string;
  /** Where the web build is served (the GitHub sign-in returns there). */
  webOrigin?: string;
  /** Route modules to mount; default: every module of modules.ts. */
  modules?: ServiceModule[];
}

export interface FakeService {
  readonly url: string;
  readonly port: number;
  readonly model: Model;
  readonly router: Router;
  readonly log: RequestLog;
  readonly faults: FaultTable;
  readonly server: Server;
  /** Adds a WebSocket (or other) upgrade handler; the first that returns true owns the socket. */
  registerUpgrade(handler: UpgradeHandler): void;
  /** Adds a key to the seed document, handled by the given function. */
  registerSeeder(key: string, seeder: Seeder): void;
  seed(body: unknown): Record<string, unknown>;
  /** Empties the model, the faults and the log. */
  reset(): void;
  close(): Promise<void>;
}

const MAX_BODY_BYTES = 16 * 1024 * 1024;

export const DEFAULT_PORT = 8787;
export const DEFAULT_WEB_ORIGIN = 'http://127.0.0.1:4173';

export async function startFakeService(options: FakeServiceOptions = {}): Promise<FakeService> {
  const host = options.host ?? '127.0.0.1';
  const model = new Model({ baseUrl: '', webOrigin: options.webOrigin ?? DEFAULT_WEB_ORIGIN });
  const router = new Router();
  const control = new Router();
  const log = new RequestLog();
  const faults = new FaultTable();
  const upgrades: UpgradeHandler[] = [];
  const seeders = new Map<string, Seeder>();
  const sockets = new Set<Socket>();

  const server = createServer((req, res) => {
    handle(req, res).catch((err) => {
      console.error('[fake-service] unhandled error:', err);
      if (!res.headersSent) res.writeHead(500).end();
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.on('upgrade', (req, socket, head) => {
    for (const handler of upgrades) if (handler(req, socket, head)) return;
    socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
  });

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const started = Date.now();
    const method = (req.method ?? 'GET').toUpperCase();
    const target = req.url ?? '/';
    const mark = target.indexOf('?');
    const path = mark < 0 ? target : target.slice(0, mark);
    const search = mark < 0 ? '' : target.slice(mark + 1);
    const query = new URLSearchParams(search);
    const origin = req.headers.origin;

    if (method === 'OPTIONS' && req.headers['access-control-request-method']) {
      const headers = preflightHeaders(origin, req.headers['access-control-request-headers']);
      res.writeHead(headers ? 204 : 403, { ...headers, Connection: 'close' }).end();
      return;
    }

    const rawBytes = await readBody(req);
    const rawBody = rawBytes.toString('utf8');
    const isControl = path.startsWith('/__test/');
    const entryBase = { at: new Date(started).toISOString(), method, path, query: Object.fromEntries(query), headers: req.headers };
    const record = (status: number | null, fault: number | null, body: unknown) => {
      if (!isControl) log.add({ ...entryBase, body, status, fault, durationMs: Date.now() - started });
    };

    let body: unknown;
    try {
      body = parseBody(rawBody, req.headers['content-type']);
    } catch {
      const reply = fail(400, 'INVALID_JSON', 'The request body is not valid JSON.');
      send(res, reply, origin);
      record(reply.status, null, rawBody);
      return;
    }
    const logged = body === undefined ? null : body;

    const fault = isControl ? null : faults.take(method, path);
    if (fault) {
      if (fault.delayMs) await delay(fault.delayMs);
      if (fault.drop) {
        record(null, fault.id, logged);
        req.socket.destroy();
        return;
      }
      if (fault.status !== undefined) {
        const reply = faultReply(fault);
        send(res, reply, origin);
        record(reply.status, fault.id, logged);
        return;
      }
    }

    const match = (isControl ? control : router).match(method, path);
    let reply: Reply;
    if (match.kind === 'not-found') {
      reply = fail(404, 'NOT_FOUND', `No route for ${method} ${path}.`);
    } else if (match.kind === 'method-not-allowed') {
      reply = { ...fail(405, 'METHOD_NOT_ALLOWED', `${method} is not offered on ${path}.`), headers: { Allow: match.allow.join(', ') } };
    } else {
      const ctx: Ctx = { req, res, method, path, query, params: match.params, headers: req.headers, body, rawBody, rawBytes, token: bearer(req) };
      try {
        reply = await match.handler(ctx);
      } catch (err) {
        if (err instanceof HttpError) {
          reply = err.reply;
        } else {
          console.error(`[fake-service] ${method} ${path} failed:`, err);
          reply = fail(500, 'INTERNAL_ERROR', 'Internal server error.');
        }
      }
    }
    send(res, reply, origin);
    record(reply.status, fault?.id ?? null, logged);
  }

  const service: FakeService = {
    url: '',
    port: 0,
    model,
    router,
    log,
    faults,
    server,
    registerUpgrade: (handler) => void upgrades.push(handler),
    registerSeeder: (key, seeder) => void seeders.set(key, seeder),
    seed: (body) => seed(model, body, seeders),
    reset() {
      model.reset();
      faults.clear();
      log.clear();
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };

  registerControl(control, service);
  for (const module of options.modules ?? defaultModules) module.register?.(router, model);

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? DEFAULT_PORT, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;
  const url = `http://${host}:${port}`;
  Object.assign(service, { url, port });
  model.config.baseUrl = url;
  for (const module of options.modules ?? defaultModules) module.mount?.(service);
  return service;
}

function bearer(req: IncomingMessage): string | null {
  const header = req.headers.authorization;
  if (!header) return null;
  const match = /^Bearer\s+(.+)$/i.exec(header.trim());
  return match ? match[1] : null;
}

async function readBody(req: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req as AsyncIterable<Buffer>) {
    size += chunk.length;
    if (size > MAX_BODY_BYTES) throw new Error('request body too large');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

/** JSON when the type says so (or no type is given and it parses); other text as is. */
function parseBody(raw: string, contentType: string | undefined): unknown {
  if (raw === '') return undefined;
  if (contentType?.includes('json')) return JSON.parse(raw);
  if (!contentType) {
    try {
      return JSON.parse(raw);
    } catch {
      return raw;
    }
  }
  return raw;
}

function send(res: ServerResponse, reply: Reply, origin: string | undefined): void {
  // No keep-alive: a browser silently resends a request whose reused connection
  // was dropped, which would make a one-shot "drop" fault invisible.
  const headers: Record<string, string> = { 'Cache-Control': 'no-store', Connection: 'close', ...corsHeaders(origin), ...reply.headers };
  let payload: string | Buffer = '';
  if (reply.json !== undefined) {
    headers['Content-Type'] = 'application/json; charset=utf-8';
    payload = JSON.stringify(reply.json);
  } else if (reply.text !== undefined && reply.text !== '') {
    headers['Content-Type'] = reply.contentType ?? 'text/plain; charset=utf-8';
    payload = reply.text;
  } else if (reply.bytes !== undefined) {
    headers['Content-Type'] = reply.contentType ?? 'application/octet-stream';
    payload = reply.bytes;
  }
  headers['Content-Length'] = String(Buffer.byteLength(payload));
  res.writeHead(reply.status, headers).end(payload);
}
