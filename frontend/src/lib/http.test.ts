import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ApiError, errorDetail, NetworkError, pageMeta, path, request, send, seg, unwrap } from './http';
import { closedPortUrl, json, raw, startServer, type TestServer } from '@/test/server';

describe('errorDetail', () => {
  const long = 'x'.repeat(250);
  it.each([
    ['error object with message', 400, JSON.stringify({ error: { code: 'VALIDATION_ERROR', message: 'name is required' } }), 'name is required'],
    ['error as text (older routes)', 403, JSON.stringify({ error: 'Forbidden here' }), 'Forbidden here'],
    ['error object without message', 500, JSON.stringify({ error: { code: 'X' } }), '{"error":{"code":"X"}}'],
    ['error message not a text', 500, JSON.stringify({ error: { message: 42 } }), '{"error":{"message":42}}'],
    // A proxy's page in front of the service: its markup is no reading of the failure.
    ['HTML body', 502, '<html><body>Bad gateway</body></html>', 'HTTP 502'],
    ['HTML page with doctype and leading blank line', 504, '\n<!DOCTYPE html><html><head><style>body{}</style></head></html>', 'HTTP 504'],
    ['plain-text body', 502, 'Bad Gateway', 'Bad Gateway'],
    ['long body is cut to 200 characters', 500, long, long.slice(0, 200)],
    ['empty body', 503, '', 'HTTP 503'],
    ['whitespace body', 504, '  \n', 'HTTP 504'],
    ['JSON null', 500, 'null', 'null'],
  ])('%s', (_name, status, body, expected) => {
    expect(errorDetail(status, body)).toBe(expected);
  });
});

describe('success readers', () => {
  it('takes the envelope data, else the bare object', () => {
    expect(unwrap({ data: { id: 1 }, meta: { cursor: 'c', hasMore: true } })).toEqual({ id: 1 });
    expect(unwrap({ projects: [] })).toEqual({ projects: [] });
    expect(pageMeta({ data: [], meta: { cursor: 'abc', hasMore: true } })).toEqual({ cursor: 'abc', hasMore: true });
    expect(pageMeta({ projects: [] })).toEqual({ cursor: null, hasMore: false });
  });

  it('percent-encodes every value placed in a path', () => {
    expect(seg('a/b?c#d')).toBe('a%2Fb%3Fc%23d');
    expect(path`/api/projects/${'../orgs'}/messages/${'x y'}`).toBe('/api/projects/..%2Forgs/messages/x%20y');
  });
});

describe('request against a real server', () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startServer({
      'POST /api/echo': (req, res) => json(res, 200, { data: { got: JSON.parse(req.body) }, meta: {} }),
      'GET /api/limited': (_req, res) => json(res, 429, { error: { code: 'RATE_LIMIT_EXCEEDED', message: 'Slow down' } }),
      'GET /api/html': (_req, res) => raw(res, 500, '<h1>oops</h1>'),
      'GET /api/drop': (req, res) => {
        void req;
        res.socket?.destroy();
      },
    });
  });
  afterAll(() => server.close());

  it('sends the bearer token and a JSON body with its content type', async () => {
    const body = await request(server.url, '/api/echo', { method: 'POST', token: 'tok-1', body: { a: 1 } });
    expect(unwrap(body)).toEqual({ got: { a: 1 } });
    const rec = server.log.at(-1)!;
    expect(rec.headers.authorization).toBe('Bearer tok-1');
    expect(rec.headers['content-type']).toBe('application/json');
  });

  it('sends no Authorization or Content-Type when there is neither token nor body', async () => {
    await send(server.url, '/api/limited');
    const rec = server.log.at(-1)!;
    expect(rec.headers.authorization).toBeUndefined();
    expect(rec.headers['content-type']).toBeUndefined();
  });

  it('rejects a failed status with the status, code and detail', async () => {
    const err = await request(server.url, '/api/limited').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status: 429, code: 'RATE_LIMIT_EXCEEDED', message: 'Slow down' });
    const html = await request(server.url, '/api/html').catch((e: unknown) => e);
    expect(html).toMatchObject({ status: 500, message: 'HTTP 500', code: null });
  });

  it('reports "Network error: ..." when no answer came', async () => {
    for (const [base, p] of [
      [await closedPortUrl(), '/api/x'],
      [server.url, '/api/drop'],
    ] as const) {
      const err = await send(base, p).catch((e: unknown) => e);
      expect(err).toBeInstanceOf(NetworkError);
      expect((err as Error).message).toMatch(/^Network error: /);
    }
  });
});
