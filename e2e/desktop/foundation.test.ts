// The front end's foundation in the real desktop program against the fake service
// (on a free port, named in the settings file each launch starts with): signing in through the
// sign-in screen and landing signed in after a restart, the settings reaching the
// back end with the provider keys in the keyring (or in the file without one), and
// agent keys in the credential store.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeService, type FakeService } from '../fake-service/server.ts';
import { launchDesktop, until, type DesktopSession } from './harness.ts';
import { signedInHome } from './signed-in-home.ts';
import { SLOW_MS, TAB_SIGN_IN, click, findElement, projectButton, signInThroughScreen } from './ui.ts';

// The machine is shared and busy: a first paint can take a while.
// Each test starts or restarts the program at least once.
const TEST_MS = 300_000;

let service: FakeService;
let API_URL: string;

beforeAll(async () => {
  service = await startFakeService({ port: 0 });
  API_URL = service.url;
});

afterAll(async () => {
  await service?.close();
});

function seedAlice() {
  const seeded = service.seed({
    users: [{ username: 'alice', password: 'password123' }],
    orgs: [{ name: 'Acme', members: [{ user: 'alice' }] }],
    projects: [{ name: 'Launch Site', owner: 'alice', org: 'Acme' }],
  }) as { users: { id: string; username: string }[] };
  return seeded.users[0];
}

const storedAuth = (app: DesktopSession) => app.settingsFile()?.auth as { token: string; userId: string; username: string } | undefined;

const defaultSettings = () => ({ anthropicApiKey: null, openaiApiKey: null, googleApiKey: null, machineName: '', apiBaseUrl: API_URL });
const withKeys = () => ({
  anthropicApiKey: 'sk-ant-e2e-1',
  openaiApiKey: 'sk-openai-e2e-2',
  googleApiKey: 'AIza-e2e-3',
  machineName: 'e2e-desk',
  apiBaseUrl: API_URL,
});

/** A first start whose settings file names only the service (signed out, nothing else stored). */
const launchAgainstService = (opts: { noKeyring?: boolean } = {}) =>
  launchDesktop({ ...opts, home: signedInHome({ apiBaseUrl: API_URL }) });

const AGENT = '3F2504E0-4F89-11D3-9A0C-0305E82C3301';
const AGENT_LOWER = AGENT.toLowerCase();
const MALFORMED: [string, { agentId: string; key: string }, string][] = [
  ['a key without the prefix', { agentId: AGENT, key: 'xx_not-ours' }, 'not a Vostrel API key'],
  ['an empty key', { agentId: AGENT, key: '' }, 'not a Vostrel API key'],
  ['a key of 201 bytes', { agentId: AGENT, key: `vs_${'k'.repeat(198)}` }, 'not a Vostrel API key'],
  ['an id in braces', { agentId: `{${AGENT}}`, key: 'vs_fine' }, 'agent_id must be a UUID'],
  ['a malformed id and key', { agentId: 'not-a-uuid', key: 'nope' }, 'agent_id must be a UUID'],
];

/** Whether the page has asked for the signed-in application's chunk (each load the page starts is preloaded by a link). */
const signedInCodeAskedFor = (app: DesktopSession) =>
  app.exec<boolean>(`return [...document.querySelectorAll('link[rel=modulepreload]')].some((l) => /\\/assets\\/signedIn-[^/]*\\.js$/.test(l.href));`);

function agentKeyEntries(app: DesktopSession): string[] {
  return Object.keys(app.settingsFile() ?? {}).filter((k) => k.startsWith('agent_key:'));
}

describe('with the keyring', () => {
  let app: DesktopSession;
  let alice: { id: string; username: string };

  beforeAll(async () => {
    service.reset();
    alice = seedAlice();
    app = await launchAgainstService();
  });

  afterAll(async () => {
    await app?.quit();
    if (app) rmSync(app.home, { recursive: true, force: true });
  });

  it('signs in through the sign-in screen, and a restart lands signed in', async () => {
    // The sign-in screen asks for none of the signed-in application's code; signing in does.
    await findElement(app, TAB_SIGN_IN);
    expect(await signedInCodeAskedFor(app)).toBe(false);
    await signInThroughScreen(app, '  alice  ', 'password123');
    await findElement(app, projectButton('Launch Site'));
    expect(await signedInCodeAskedFor(app)).toBe(true);

    const [tokenRequest, ...more] = service.log.list({ method: 'POST', path: '/api/auth/token' });
    expect(more).toEqual([]);
    expect(tokenRequest.body).toEqual({ username: 'alice', password: 'password123' });
    const auth = await until('the session in vostrel.json', () => storedAuth(app), SLOW_MS);
    expect(auth).toEqual({ token: expect.any(String), userId: alice.id, username: 'alice' });
    expect(app.settingsFile()).toMatchObject({ schema_version: 2, api_base_url: API_URL });

    service.log.clear();
    await app.restart();
    await findElement(app, projectButton('Launch Site'));
    expect(await app.exec('return document.querySelector("input[autocomplete=username]") === null;')).toBe(true);
    // The stored session was checked with the service and used, not replaced by a new sign-in.
    expect(service.log.list({ path: '/api/auth/token' })).toEqual([]);
    const me = service.log.list({ method: 'GET', path: '/api/auth/me' });
    expect(me.length).toBeGreaterThan(0);
    expect(me[0].headers.authorization).toBe(`Bearer ${auth.token}`);
    await until('the organisations to load', () =>
      service.log.list({ method: 'GET', path: '/api/orgs' }).some((e) => e.headers.authorization === `Bearer ${auth.token}`)
        ? true
        : undefined,
    );
  }, TEST_MS);

  it('hands the settings the page saved to the back end, and keeps provider keys in the keyring only', async () => {
    // Signing in saved the page's settings through save_settings and the read-back rewrite.
    expect(await app.invoke('get_settings')).toEqual({ ok: defaultSettings() });
    expect(app.settingsFile()?.app_settings).toEqual(defaultSettings());

    expect(await app.invoke('save_settings', { settings: withKeys() })).toEqual({ ok: null });
    expect(await app.invoke('get_settings')).toEqual({ ok: withKeys() });
    // The page sees its members in the record's own order, not sorted (read in the
    // page: the driver's answer does not keep an object's order).
    const order = await app.execAsync<string[]>(
      'const done = arguments[arguments.length - 1];' +
        'window.__VOSTREL_IPC__.invoke("get_settings", {}).then((s) => done(Object.keys(s)));',
    );
    expect(order).toEqual(['anthropicApiKey', 'openaiApiKey', 'googleApiKey', 'machineName', 'apiBaseUrl']);
    expect(app.settingsFile()?.app_settings).toEqual({
      ...withKeys(),
      anthropicApiKey: null,
      openaiApiKey: null,
      googleApiKey: null,
    });

    // A new process starts from the file and finds the keys in the keyring; the start
    // sequence loads them into the page without writing them back to the file.
    await app.restart();
    await findElement(app, projectButton('Launch Site'));
    expect(await app.invoke('get_settings')).toEqual({ ok: withKeys() });
    const file = JSON.stringify(app.settingsFile());
    const keys = withKeys();
    for (const key of [keys.anthropicApiKey, keys.openaiApiKey, keys.googleApiKey]) {
      expect(file).not.toContain(key);
    }
  }, TEST_MS);

  it('keeps the settings and provider keys when the user signs out and in again', async () => {
    await app.exec('location.hash = "settings"; return null;');
    await click(app, `//button[normalize-space()='Sign out']`);
    await findElement(app, TAB_SIGN_IN);
    await until('the session to leave vostrel.json', () => (storedAuth(app) ? undefined : true), SLOW_MS);

    await signInThroughScreen(app, 'alice', 'password123');
    // The address still ends in #settings, so the shell opens on the settings view.
    await until(
      'the sign-in screen to close',
      async () => ((await app.exec('return document.querySelector("input[autocomplete=username]") === null;')) ? true : undefined),
      SLOW_MS,
    );
    await until('the new session in vostrel.json', () => storedAuth(app), SLOW_MS);
    expect(await app.invoke('get_settings')).toEqual({ ok: withKeys() });
    expect(app.settingsFile()?.app_settings).toMatchObject({ machineName: 'e2e-desk', anthropicApiKey: null });
  }, TEST_MS);

  it('keeps agent keys in the credential store, across a restart, by id in any letter case', async () => {
    expect(await app.invoke('get_agent_key', { agentId: AGENT_LOWER })).toEqual({ ok: null });
    expect(await app.invoke('set_agent_key', { agentId: AGENT, key: 'vs_agent-key-1' })).toEqual({ ok: null });
    expect(await app.invoke('get_agent_key', { agentId: AGENT_LOWER })).toEqual({ ok: 'vs_agent-key-1' });
    expect(await app.invoke('set_agent_key', { agentId: AGENT_LOWER, key: 'vs' })).toEqual({ err: 'not a Vostrel API key' });
    expect(await app.invoke('set_agent_key', { agentId: AGENT_LOWER, key: 'vs_' })).toEqual({ ok: null });
    expect(await app.invoke('get_agent_key', { agentId: AGENT })).toEqual({ ok: 'vs_' });
    expect(await app.invoke('set_agent_key', { agentId: AGENT, key: 'vs_agent-key-2' })).toEqual({ ok: null });

    await app.restart();
    expect(await app.invoke('get_agent_key', { agentId: AGENT })).toEqual({ ok: 'vs_agent-key-2' });
    expect(agentKeyEntries(app)).toEqual([]);
    expect(JSON.stringify(app.settingsFile())).not.toContain('vs_agent-key-2');

    expect(await app.invoke('set_agent_key', { agentId: AGENT })).toEqual({ ok: null });
    expect(await app.invoke('get_agent_key', { agentId: AGENT })).toEqual({ ok: null });
    expect(await app.invoke('set_agent_key', { agentId: AGENT, key: null })).toEqual({ ok: null });
  }, TEST_MS);

  it.each(MALFORMED)('refuses %s and stores it nowhere', async (_name, args, text) => {
    expect(await app.invoke('set_agent_key', { agentId: AGENT, key: 'vs_kept' })).toEqual({ ok: null });
    expect(await app.invoke('set_agent_key', args)).toEqual({ err: text });
    expect(await app.invoke('get_agent_key', { agentId: AGENT })).toEqual({ ok: 'vs_kept' });
    expect(agentKeyEntries(app)).toEqual([]);
    if (args.key) expect(JSON.stringify(app.settingsFile())).not.toContain(args.key);
  }, TEST_MS);

  it('ends on the sign-in screen when the service no longer accepts the stored token', async () => {
    service.reset();
    await app.restart();
    await findElement(app, TAB_SIGN_IN);
    expect(storedAuth(app)).toBeUndefined();
    expect(service.log.list({ method: 'GET', path: '/api/auth/me' }).map((e) => e.status)).toEqual([401]);
  }, TEST_MS);
});

describe('without a keyring', () => {
  let app: DesktopSession;

  beforeAll(async () => {
    service.reset();
    seedAlice();
    app = await launchAgainstService({ noKeyring: true });
  });

  afterAll(async () => {
    await app?.quit();
    if (app) rmSync(app.home, { recursive: true, force: true });
  });

  it('keeps the provider keys in vostrel.json and still answers them', async () => {
    await signInThroughScreen(app, 'alice', 'password123');
    await findElement(app, projectButton('Launch Site'));
    expect(await app.invoke('get_settings')).toEqual({ ok: defaultSettings() });

    expect(await app.invoke('save_settings', { settings: withKeys() })).toEqual({ ok: null });
    expect(app.settingsFile()?.app_settings).toEqual(withKeys());
    expect(await app.invoke('get_settings')).toEqual({ ok: withKeys() });

    await app.restart();
    await findElement(app, projectButton('Launch Site'));
    expect(await app.invoke('get_settings')).toEqual({ ok: withKeys() });
    expect(app.settingsFile()?.app_settings).toEqual(withKeys());
  }, TEST_MS);

  it('reports the credential store failure for agent keys, so the page falls back to its own store', async () => {
    const set = await app.invoke('set_agent_key', { agentId: AGENT, key: 'vs_agent-key-1' });
    expect(typeof set.err).toBe('string');
    expect(set.err).not.toMatch(/not a Vostrel API key|agent_id must be a UUID/);
    // Reading finds no key (or fails); either way the page then reads its own copy.
    expect((await app.invoke('get_agent_key', { agentId: AGENT })).ok ?? null).toBeNull();
  }, TEST_MS);

  it.each(MALFORMED)('refuses %s before reaching for the store', async (_name, args, text) => {
    expect(await app.invoke('set_agent_key', args)).toEqual({ err: text });
    expect(agentKeyEntries(app)).toEqual([]);
  }, TEST_MS);
});
