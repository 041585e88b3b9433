import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CREDENTIALS_NETWORK_ERROR, clientKeysOf, credentialsFailureText, fetchClientKeys } from './clientKeys';
import { signInAt } from '@/test/session';

const NOTHING = " The agent didn't run, so nothing was billed to your own keys.";

describe('credentialsFailureText', () => {
  it.each([
    [
      403,
      { error: { message: 'ignored for 403' } },
      "This account can't read the project's client API keys. Ask a project admin to make you an admin, or host the agent from an admin's account." +
        NOTHING,
    ],
    [500, { error: { code: 'X', message: 'Database down' } }, 'Database down' + NOTHING],
    [500, { error: 'Old style' }, 'Old style' + NOTHING],
    [502, undefined, "The server answered 502 when checking the project's client API keys." + NOTHING],
  ])('%i %j', (status, body, text) => {
    expect(credentialsFailureText(status, body)).toBe(text);
  });
});

describe('clientKeysOf', () => {
  it.each([
    [{ data: { credentials: { anthropic: 'sk-a', openai: '' } } }, { anthropic: 'sk-a' }],
    [{ data: { credentials: { openai: '' } } }, null],
    [{ data: { credentials: { google: 'g', custom: 'c', other: 'x', anthropic: 5 } } }, { google: 'g', custom: 'c' }],
    [{ credentials: { openai: 'o' } }, { openai: 'o' }],
    [{ data: {} }, null],
    [null, null],
  ])('%j → %j', (body, keys) => {
    expect(clientKeysOf(body)).toEqual(keys);
  });
});

describe('fetchClientKeys against a server', () => {
  let server: Server;
  let base: string;
  const answers: Record<string, [number, string]> = {
    none: [402, '{"error":{"code":"PLAN_REQUIRED","message":"no"}}'],
    some: [200, '{"data":{"credentials":{"anthropic":"sk-client"}}}'],
    forbidden: [403, '{"error":"nope"}'],
  };
  let seenAuth = '';
  beforeAll(async () => {
    server = createServer((req, res) => {
      seenAuth = req.headers.authorization ?? '';
      const id = /\/api\/projects\/([^/]+)\/credentials/.exec(req.url ?? '')?.[1] ?? '';
      const [status, body] = answers[id] ?? [404, ''];
      res.writeHead(status, { 'content-type': 'application/json' }).end(body);
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise((r) => server.close(r)));

  it('402 means no keys; keys come back; other failures and no answer throw the texts', async () => {
    signInAt(base, 'tok');
    await expect(fetchClientKeys('none')).resolves.toBeNull();
    await expect(fetchClientKeys('some')).resolves.toEqual({ anthropic: 'sk-client' });
    expect(seenAuth).toBe('Bearer tok');
    await expect(fetchClientKeys('forbidden')).rejects.toThrow(/^This account can't read/);
    signInAt('http://127.0.0.1:1', 'tok');
    await expect(fetchClientKeys('some')).rejects.toThrow(CREDENTIALS_NETWORK_ERROR);
  });
});
