// The main road in the window: the user signs in, opens a project, @mentions the agent
// registered on this machine and watches its reply stream into the chat, while another
// member watches it arrive in a browser; a request from a member who is not trusted
// waits on its approval card.
import { randomUUID } from 'node:crypto';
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
import { claudeRegistration, claudeTranscript, signedInHome } from './signed-in-home.ts';
import { SLOW_MS, click, findElement, projectButton, signInThroughScreen, typeInto, waitForText, xpathText } from './ui.ts';

const here = dirname(fileURLToPath(import.meta.url));
const fakeBin = resolve(here, '../../tests/fixtures/bin');
const SESSION = '7a1c2b3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const REPLY = ['Streaming ', 'into ', 'the ', 'chat ', 'window.'];

let service: FakeService;
let app: DesktopSession;
let work: string;
let projectId: string;
let bob: { id: string; token: string };
let web: StaticServer;
let browser: Browser;
let bobPage: Page;

const agentReplyTo = (parentId: string) =>
  (service.model.messages.get(projectId) ?? []).find((m) => m.parentMessageId === parentId && m.senderType === 'agent');
const lastOwnMessageId = () =>
  [...(service.model.messages.get(projectId) ?? [])].reverse().find((m) => m.senderType !== 'agent')?.id as string | undefined;

beforeAll(async () => {
  // On a free port: the settings file below points the program at it.
  service = await startFakeService({ port: 0 });
  const seeded: any = service.seed({
    users: [{ username: 'alice', password: 'password123' }, { username: 'bob' }],
    projects: [{ name: 'Site', owner: 'alice', members: [{ user: 'bob' }] }],
  });
  bob = seeded.users[1];
  projectId = seeded.projects[0].id;
  work = mkdtempSync(join(tmpdir(), 'vostrel-chat-road-'));
  const projectDir = join(work, 'site');
  mkdirSync(projectDir);
  const home = signedInHome({
    apiBaseUrl: service.url,
    machineName: 'ci-box',
    registrations: [claudeRegistration(projectId, 'coder', projectDir, 'Answer briefly.')],
  });
  const script = join(work, 'reply.jsonl');
  writeFileSync(script, claudeTranscript(SESSION, REPLY, 250));
  app = await launchDesktop({
    home,
    env: { PATH: `${fakeBin}:${process.env.PATH ?? '/usr/bin:/bin'}`, FAKE_TRANSCRIPT: script },
  });

  // The other member follows the project in the web app.
  web = await startStaticServer({ root: DIST_DIR, port: 0 });
  browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await servingFrom(context, service.url);
  bobPage = await context.newPage();
  await bobPage.goto(`${web.url}/__blank`);
  await bobPage.evaluate((auth) => {
    localStorage.setItem('vostrel:schema_version', '2');
    localStorage.setItem('vostrel:auth', JSON.stringify(auth));
  }, { token: bob.token, userId: bob.id, username: 'bob' });
  await bobPage.goto(`${web.url}/app`);
  await bobPage.getByRole('button', { name: 'Site' }).click();
}, 240_000);

afterAll(async () => {
  await app?.quit();
  await browser?.close();
  await web?.close();
  await service?.close();
  for (const dir of [work, app?.home]) if (dir) rmSync(dir, { recursive: true, force: true });
});

/**
 * Waits until the member's message is drawn and the list has glided to its end: a card
 * shown first moves down when the bubble lands above it, and a click goes where the
 * button was when it was found.
 */
async function cardAtRest(text: string): Promise<void> {
  await findElement(app, `//*[@data-testid='message' and contains(., ${xpathText(text)})]`);
  await until(
    'the chat list at its end',
    async () =>
      (await app.exec<number>(
        `const el = document.querySelector('[data-testid="message-list"]'); return el.scrollHeight - el.scrollTop - el.clientHeight;`,
      )) < 2 || undefined,
    SLOW_MS,
  );
}

describe('the chat window on the desktop', () => {
  it('signs in, runs the mentioned local agent and streams its reply into the chat and to another member', async () => {
    await signInThroughScreen(app, 'alice', 'password123');
    // Signed in, the program announces the agent registered here on the project channel.
    const rt = realtimeOf(service);
    await until(
      'the desktop on the project channel',
      () => rt.presenceOf(`project:${projectId}`).some((m) => (m.data as { isAgent?: boolean })?.isAgent === true) || undefined,
      SLOW_MS,
    );
    await click(app, projectButton('Site'));
    await typeInto(app, `//textarea[@aria-label='Message']`, '@coder say something');
    await click(app, `//button[@aria-label='Send']`);
    // The typing dots, then part of the reply on screen before the run has ended.
    await findElement(app, `//*[@data-testid='typing-dots']`);
    await waitForText(app, 'Streaming into');
    await waitForText(app, REPLY.join(''));
    const asked = await until('the message stored', lastOwnMessageId, SLOW_MS);
    const stored = await until('the reply stored', () => agentReplyTo(asked), SLOW_MS);
    expect(stored.text).toBe(REPLY.join(''));
    // The sent bubble carries its mark once the service has it.
    await findElement(app, `//*[@data-testid='message' and contains(., 'say something')]//*[@data-testid='status-mark' and normalize-space()='✓']`);
    await bobPage.getByTestId('message-list').getByText(REPLY.join('')).waitFor({ timeout: SLOW_MS });
    await app.screenshot(join(here, 'artifacts', 'main-road.png'));
  }, 300_000);

  it("holds an untrusted member's request on its card and runs it after Allow once", async () => {
    const id = randomUUID();
    const api = new ServiceClient(service.url);
    const res = await api.post(`/api/projects/${projectId}/messages`, { id, text: '@coder from bob' }, { token: bob.token });
    expect(res.status).toBeLessThan(300);
    await waitForText(app, 'Allow once');
    expect(agentReplyTo(id)).toBeUndefined();
    await cardAtRest('@coder from bob');
    await click(app, `//button[normalize-space()='Allow once']`);
    const stored = await until('the approved reply stored', () => agentReplyTo(id), SLOW_MS);
    expect(stored.text).toBe(REPLY.join(''));
  }, 300_000);

  it('drops a request answered "No", and trusts the account for good after "Always allow this account"', async () => {
    const api = new ServiceClient(service.url);
    const ask = async (text: string) => {
      const id = randomUUID();
      const res = await api.post(`/api/projects/${projectId}/messages`, { id, text }, { token: bob.token });
      expect(res.status).toBeLessThan(300);
      return id;
    };
    const card = `//*[@data-testid='approval-card']`;
    const cards = () => app.exec<number>(`return document.querySelectorAll('[data-testid="approval-card"]').length;`);

    const refused = await ask('@coder refused');
    await findElement(app, `${card}[contains(., 'refused')]`);
    await cardAtRest('@coder refused');
    await click(app, `${card}[contains(., 'refused')]//button[normalize-space()='No']`);
    await until('the card gone', async () => ((await cards()) === 0 ? true : undefined), SLOW_MS);

    const trusted = await ask('@coder trusted');
    await findElement(app, `${card}[contains(., 'trusted')]`);
    await cardAtRest('@coder trusted');
    await click(app, `${card}[contains(., 'trusted')]//button[normalize-space()='Always allow this account']`);
    await until('the trusted reply stored', () => agentReplyTo(trusted), SLOW_MS);
    await until('the trust stored', () => ((app.settingsFile()?.project_trust as Record<string, string[]> | undefined)?.[projectId]?.includes(bob.id) ? true : undefined), SLOW_MS);

    // From now on bob's requests run without asking.
    const next = await ask('@coder again');
    await until('the next reply stored', () => agentReplyTo(next), SLOW_MS);
    expect(await cards()).toBe(0);
    // Had the refused request run after all, it would have ended long before these two.
    expect(agentReplyTo(refused)).toBeUndefined();
  }, 300_000);
});
