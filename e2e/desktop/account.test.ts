// The account and billing sections in the real program: a checkout address goes to
// the system browser while the window stays on the app, and deleting the account
// leaves none of its agent keys or cursors in the keyring or the settings file, while
// the machine keeps its fallback provider keys.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type FakeService, startFakeService } from '../fake-service/server.ts';
import { launchDesktop, until, type DesktopSession } from './harness.ts';
import { claudeRegistration, signedInHome } from './signed-in-home.ts';
import { SLOW_MS, TAB_SIGN_IN, click, findElement, typeInto, waitForText } from './ui.ts';

const A1 = '0a1b2c3d-0000-4000-8000-00000000a001';
const A2 = '0a1b2c3d-0000-4000-8000-00000000a002';

let service: FakeService;
let app: DesktopSession;

/** The keyring's accounts for this program (service com.vostrel.hub). */
function keyringAccounts(): string[] {
  const out = spawnSync('secret-tool', ['search', '--all', 'service', 'com.vostrel.hub'], { env: app.env, encoding: 'utf8' });
  return [...`${out.stdout}\n${out.stderr}`.matchAll(/^attribute\.account = (.*)$/gm)].map((m) => m[1]!.trim());
}

beforeAll(async () => {
  // On a free port: the settings file below points the program at it.
  service = await startFakeService({ port: 0 });
  const seeded: any = service.seed({
    users: [{ username: 'alice' }],
    orgs: [{ name: 'Acme', members: [{ user: 'alice' }] }],
    projects: [{ name: 'Site', owner: 'alice', org: 'Acme' }],
  });
  const [alice] = seeded.users;
  const projectId = seeded.projects[0].id;
  service.seed({
    agents: [
      { id: A1, owner: 'alice', name: 'coder', projects: ['Site'] },
      { id: A2, owner: 'alice', name: 'scout' },
    ],
  });
  const home = signedInHome({
    apiBaseUrl: service.url,
    user: { ...alice, username: 'alice' },
    anthropicApiKey: 'sk-ant-account-e2e',
    // Inbound off: the responder would otherwise try the test's made-up key against the
    // service, get a 401 and remove it before the deletion is what removes it.
    registrations: [{ ...claudeRegistration(projectId, 'coder', '/tmp'), agentId: A1, networkInbound: 'off' }],
  });
  // What the account left from earlier runs: a key kept in the file while the keyring
  // was away, and the agents' inbox cursors.
  const file = join(home, '.local/share/com.vostrel.hub/vostrel.json');
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  Object.assign(doc, {
    [`agent_key:${A2}`]: 'vs_file_copy_of_scout_key',
    [`network_cursor:${A1}`]: 'cursor-1',
    [`network_inbound_applied:${A2}`]: 'org',
    chat_messages: { [projectId]: [] },
  });
  writeFileSync(file, JSON.stringify(doc));
  app = await launchDesktop({ home });
  await app.waitForApp();
  expect(await app.invoke('set_agent_key', { agentId: A1, key: 'vs_keyring_coder_key' })).toEqual({ ok: null });
}, 480_000);

afterAll(async () => {
  await app?.quit();
  await service?.close();
});

describe('billing on the desktop', () => {
  it('hands the checkout address to the system browser and stays on the app', async () => {
    await app.exec('location.hash = "settings/billing"; return null;');
    await click(app, `//*[@data-testid='plan-team']//button[normalize-space()='Upgrade']`);
    const opened = await until('the checkout address handed to the browser', () => app.openedUrls().find((u) => u.startsWith(`${service.url}/checkout/`)), SLOW_MS);
    expect(service.model.checkouts.map((c: { url: string }) => c.url)).toEqual([opened]);
    expect(await app.exec<string>('return location.origin + location.pathname;')).toBe('vostrel://localhost/index.html');
    await findElement(app, `//*[@data-testid='plan-team']//button[normalize-space()='Upgrade']`);
  });
});

describe('deleting the account on the desktop', () => {
  it("removes the agent keys from the keyring and the file and the cursors, keeps the machine's provider keys, then signs out", { timeout: 240_000 }, async () => {
    expect(keyringAccounts()).toEqual(expect.arrayContaining([`agentKey:${A1}`, 'anthropicApiKey']));
    // The pane is open on billing; choosing a section is a click in its list.
    await click(app, `//nav[@aria-label='Settings sections']//button[normalize-space()='Security']`);
    await click(app, `//button[normalize-space()='Delete my account…']`);
    await waitForText(app, 'What happens:');
    await typeInto(app, `//label[.//span[normalize-space()='Enter your password to confirm']]//input`, 'password123');
    await click(app, `//button[normalize-space()='Permanently delete my account']`);
    await findElement(app, TAB_SIGN_IN);

    expect(service.model.findUserByName('alice')).toBeUndefined();
    const file = app.settingsFile()!;
    const left = Object.keys(file).filter((k) => /^(agent_key|network_cursor|network_inbound_applied):/.test(k) || ['chat_messages', 'local_projects', 'project_trust'].includes(k));
    expect(left).toEqual([]);
    expect(file.app_settings).toMatchObject({ anthropicApiKey: null, apiBaseUrl: service.url });
    expect(file.auth ?? null).toBeNull();
    expect(keyringAccounts().filter((a) => a.startsWith('agentKey:'))).toEqual([]);
    expect(keyringAccounts()).toContain('anthropicApiKey');
    expect(await app.invoke('get_settings')).toMatchObject({ ok: { anthropicApiKey: 'sk-ant-account-e2e' } });
  });
});
