// A newcomer on the desktop, from an empty HOME (no settings file): registering through
// the sign-in screen, creating a project in the onboarding wizard with a Claude agent on
// a real folder (its first registration refused, then retried), entering a fallback Anthropic key in Settings > General, and the agent
// answering an @mention from a second member's browser page (a fake `claude` on PATH).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ServiceClient } from '../fake-service/client.ts';
import { realtimeOf } from '../fake-service/routes/realtime.ts';
import { type FakeService, startFakeService } from '../fake-service/server.ts';
import { type StaticServer, startStaticServer } from '../fake-service/static.ts';
import { CHROMIUM_ARGS, CHROMIUM_PATH, DIST_DIR, servingFrom } from '../web/fixtures.ts';
import { launchDesktop, until, type DesktopSession } from './harness.ts';
import { claudeTranscript } from './signed-in-home.ts';
import { SLOW_MS, bodyText, click, findElement, typeInto, waitForText } from './ui.ts';

const here = dirname(fileURLToPath(import.meta.url));
const fakeBin = resolve(here, '../../tests/fixtures/bin');
const SHOTS = join(here, 'artifacts');
const SESSION = '0c9d8e7f-6a5b-4c3d-8e2f-1a0b9c8d7e6f';
const REPLY = ['Hello ', 'from ', 'your ', 'new ', 'agent.'];
const KEY = 'sk-ant-newcomer-e2e';

let service: FakeService;
let app: DesktopSession;
let work: string;
let projectDir: string;
let web: StaticServer;
let browser: Browser;
let bobPage: Page;
let bob: { id: string; token: string };

const labelled = (label: string, tag = 'input') => `//label[.//span[starts-with(normalize-space(), ${JSON.stringify(label)})]]//${tag}`;
const button = (text: string) => `//button[normalize-space()=${JSON.stringify(text)}]`;

beforeAll(async () => {
  // An empty HOME has no settings file to name the service by: the program is handed its
  // address in the test hook of automation builds, which stands for the profile's default.
  service = await startFakeService({ port: 0 });
  bob = (service.seed({ users: [{ username: 'bob' }] }) as any).users[0];
  work = mkdtempSync(join(tmpdir(), 'vostrel-newcomer-'));
  projectDir = join(work, 'my app');
  mkdirSync(projectDir);
  const transcript = join(work, 'reply.jsonl');
  writeFileSync(transcript, claudeTranscript(SESSION, REPLY, 150));
  // No home given: the program starts from an empty HOME with no settings file.
  app = await launchDesktop({
    env: { PATH: `${fakeBin}:${process.env.PATH ?? '/usr/bin:/bin'}`, FAKE_TRANSCRIPT: transcript, VOSTREL_TEST_SERVICE_URL: service.url },
  });
  mkdirSync(SHOTS, { recursive: true });
  web = await startStaticServer({ root: DIST_DIR, port: 0 });
  browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
}, 180_000);

afterAll(async () => {
  await app?.quit();
  await browser?.close();
  await web?.close();
  await service?.close();
  for (const dir of [work, app?.home]) if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('a newcomer on the desktop', () => {
  it('registers, creates a project with a Claude agent on a real folder, and the agent answers another member', async () => {
    // The first start writes only the schema version into the empty HOME (the start
    // sequence runs after the page has loaded, so the file comes a moment later).
    expect(await until('the settings file of the first start', () => app.settingsFile() ?? undefined)).toEqual({ schema_version: 2 });
    await click(app, `//button[@role='tab' and normalize-space()='Register']`);
    await typeInto(app, `//input[@autocomplete='username']`, 'newbie');
    await typeInto(app, labelled('Password'), 'long-password');
    await typeInto(app, labelled('Confirm password'), 'long-password');
    await click(app, `//input[@type='checkbox']`);
    await click(app, button('Create account'));

    await waitForText(app, 'Welcome, newbie!');
    await click(app, button('Create a project'));
    await typeInto(app, `//input[@placeholder='e.g. My App']`, 'Launch');
    await click(app, `//button[starts-with(@title, 'General-purpose coding agent')]`);
    await typeInto(app, labelled('Local project directory'), projectDir);
    await app.screenshot(join(SHOTS, 'onboarding-create-wizard.png'));
    // The service refuses the agent once. The project is in the list by then, and the
    // wizard still stays up with the refusal and a retry of the registration alone.
    service.faults.add({ method: 'POST', path: '/api/me/agents', status: 429, message: 'Slow down.', times: 1 });
    await click(app, button('Create project & register agent'));
    await waitForText(app, 'The project was created, but the agent could not be registered: Slow down.');
    await click(app, button('Retry agent registration'));

    // The shell shows the project and offers the connect-an-agent dialog.
    await waitForText(app, 'Connect an agent to Launch');
    const newbie = service.model.findUserByName('newbie')!;
    expect(service.model.projectsOf(newbie.id)).toHaveLength(1);
    const project = service.model.projectsOf(newbie.id)[0]!;
    const stored = await until('the registration in vostrel.json', () => (app.settingsFile()?.local_projects as any[] | undefined)?.[0], SLOW_MS);
    expect(stored).toMatchObject({ projectId: project.id, agentName: 'Coder', projectDir, agentProvider: 'claude', capability: 'standard', agentId: expect.any(String) });
    await click(app, `//button[@aria-label='Close']`);

    // Settings > General: the fallback Anthropic key, kept in the keyring.
    await click(app, `//nav[@aria-label='Projects']//button[@title='Settings']`);
    await click(app, `//button[contains(., 'Fallback API Keys')]`);
    await typeInto(app, `//input[@placeholder='sk-ant-...']`, KEY);
    await typeInto(app, `//input[@placeholder='e.g. dev-laptop, ubuntu-agent']`, 'newbie-desk');
    await click(app, button('Save Settings'));
    await findElement(app, button('Saved!'));
    await app.screenshot(join(SHOTS, 'settings-general.png'));
    expect(await app.invoke('get_settings')).toMatchObject({ ok: { anthropicApiKey: KEY, machineName: 'newbie-desk' } });
    expect(JSON.stringify(app.settingsFile())).not.toContain(KEY);
    await click(app, `//button[@aria-label='Close settings (Esc)']`);
    await findElement(app, `//textarea[@aria-label='Message']`);

    // Bob joins through an invite link and @mentions the agent from his browser.
    await until(
      'the desktop on the project channel',
      () => realtimeOf(service).presenceOf(project.ablyChannelName).some((m) => (m.data as { isAgent?: boolean })?.isAgent === true) || undefined,
      SLOW_MS,
    );
    const api = new ServiceClient(service.url);
    const token = (app.settingsFile()!.auth as { token: string }).token;
    const invite = await api.post(`/api/projects/${project.id}/invites`, { role: 'member' }, { token });
    expect((await api.post(`/api/invites/project/${invite.json.invite.token}/accept`, undefined, { token: bob.token })).status).toBe(200);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await servingFrom(context, service.url);
    bobPage = await context.newPage();
    await bobPage.goto(`${web.url}/__blank`);
    await bobPage.evaluate((auth) => {
      localStorage.setItem('vostrel:schema_version', '2');
      localStorage.setItem('vostrel:auth', JSON.stringify(auth));
    }, { token: bob.token, userId: bob.id, username: 'bob' });
    await bobPage.goto(`${web.url}/app#chat/${project.id}`);
    await bobPage.getByRole('textbox', { name: 'Message' }).fill('@Coder say hello');
    await bobPage.getByRole('button', { name: 'Send' }).click();

    // Bob is not trusted yet: the desktop asks, and runs the agent once allowed.
    await waitForText(app, 'Allow once');
    await until(
      'the chat list at its end',
      async () => (await app.exec<number>(`const el = document.querySelector('[data-testid="message-list"]'); return el.scrollHeight - el.scrollTop - el.clientHeight;`)) < 2 || undefined,
      SLOW_MS,
    );
    // On a loaded machine a click can still land beside the card as the list moves: press
    // "Allow once" again while it is shown a while after the last press, until the reply is there.
    let pressed = 0;
    await until(
      'the reply on the page after "Allow once"',
      async () => {
        if ((await bodyText(app)).includes(REPLY.join(''))) return true;
        const allow = await app.webdriver<Record<string, string>[]>('POST', '/elements', { using: 'xpath', value: button('Allow once') });
        if (allow.length > 0 && Date.now() - pressed > 3000) {
          pressed = Date.now();
          await app.webdriver('POST', `/element/${Object.values(allow[0]!)[0]}/click`, {});
        }
        return undefined;
      },
      SLOW_MS,
    );
    await bobPage.getByTestId('message-list').getByText(REPLY.join('')).waitFor({ timeout: SLOW_MS });
    const reply = await until(
      'the reply stored',
      () => (service.model.messages.get(project.id) ?? []).find((m) => m.senderType === 'agent' && m.text === REPLY.join('')),
      SLOW_MS,
    );
    expect(reply).toMatchObject({ type: 'response', senderName: 'Coder', senderAgentId: stored.agentId });
  }, 420_000);
});
