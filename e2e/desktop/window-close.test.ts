// Closing the window loses nothing: the chat history is saved a second after its
// last change, and the window waits (briefly) for that save before the program
// ends, whether its close button is used or the program is told to end. A page
// that cannot answer does not keep the program from ending.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type FakeService, startFakeService } from '../fake-service/server.ts';
import { launchDesktop, processAlive, until, type DesktopSession } from './harness.ts';
import { signedInHome } from './signed-in-home.ts';
import { SLOW_MS, click, findElement, projectButton, typeInto, xpathText } from './ui.ts';

const here = dirname(fileURLToPath(import.meta.url));
const HISTORY_KEY = 'chat_messages';
const COMPOSER = `//textarea[@aria-label='Message']`;

let service: FakeService;
let app: DesktopSession;
let work: string;
let closeWindowTool: string;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'vostrel-window-close-'));
  closeWindowTool = join(work, 'close_window');
  execFileSync('cc', ['-O2', '-o', closeWindowTool, join(here, 'close_window.c'), '-lX11'], { stdio: 'inherit' });
  service = await startFakeService({ port: 0 });
  const seeded: any = service.seed({
    users: [{ username: 'alice', password: 'password123' }],
    projects: [{ name: 'Site', owner: 'alice' }],
  });
  const home = signedInHome({ apiBaseUrl: service.url, user: { ...seeded.users[0], username: 'alice' } });
  app = await launchDesktop({ home });
}, 240_000);

afterAll(async () => {
  await app?.quit();
  await service?.close();
  for (const dir of [work, app?.home]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const historyText = () => JSON.stringify(app.settingsFile()?.[HISTORY_KEY] ?? null);

/** Sends `text` in the project and waits until the service has it: its history save is then pending. */
async function postMessage(text: string): Promise<void> {
  // The list may draw itself again between finding the button and clicking it, and
  // then the click opens nothing: click again until the project's composer is there.
  await until(
    'the project opened',
    async () => {
      const open = await app.webdriver<unknown[]>('POST', '/elements', { using: 'xpath', value: COMPOSER });
      if (open.length > 0) return true;
      await click(app, projectButton('Site')).catch(() => undefined);
      return undefined;
    },
    SLOW_MS,
  );
  await typeInto(app, COMPOSER, text);
  await click(app, `//button[@aria-label='Send']`);
  await findElement(
    app,
    `//*[@data-testid='message' and contains(., ${xpathText(text)})]//*[@data-testid='status-mark' and normalize-space()='✓']`,
  );
}

/** Waits for the program to end by itself, then lets the driver drop its session. */
async function exited(pid: number): Promise<void> {
  await until('the program to exit', () => (processAlive(pid) ? undefined : true), SLOW_MS);
  await app.webdriver('DELETE', '').catch(() => undefined);
}

const ways0 = [
  { way: 'its close button', end: (pid: number) => execFileSync(closeWindowTool, [String(pid)], { env: app.env }) },
  { way: 'the program told to end (SIGTERM)', end: (pid: number) => process.kill(pid, 'SIGTERM') },
];

const ways = ways0;
describe("closing the window", () => {
  it.each(ways)('keeps the message sent just before: $way', async ({ way, end }) => {
    const text = `sent just before ${way}`;
    await postMessage(text);
    expect(historyText()).not.toContain(text); // its save is still waiting for its second
    const pid = app.pid;
    end(pid);
    await exited(pid);
    expect(historyText()).toContain(text);

    // Started again, the page reads it back from its history.
    await app.restart();
    const stored = await app.invoke('plugin:store|get', { path: 'vostrel.json', key: HISTORY_KEY });
    expect(JSON.stringify(stored.ok)).toContain(text);
  }, SLOW_MS * 2);

  it('ends the program even when the page never answers', async () => {
    // Its before-close work is stuck for good (the promise is held, so it is never collected either).
    await app.exec(
      'window.stuck = new Promise(() => {});' +
        "Object.defineProperty(window, '__VOSTREL_BEFORE_CLOSE__', { value: () => window.stuck }); return true;",
    );
    const pid = app.pid;
    process.kill(pid, 'SIGTERM');
    await exited(pid);
  }, SLOW_MS * 2);
});
