// A client report exported from the ledger in the real program: the page's download
// link to the bytes it fetched is saved as a file (under the service's file name, in
// the user's download folder), byte for byte, and the window stays on the app.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readPdf } from '../fake-service/pdf.ts';
import { type FakeService, startFakeService } from '../fake-service/server.ts';
import { launchDesktop, until, type DesktopSession } from './harness.ts';
import { signedInHome } from './signed-in-home.ts';
import { SLOW_MS, click, waitForText } from './ui.ts';

let service: FakeService;
let app: DesktopSession;
let token: string;
let orgId: string;
let projectId: string;
const month = new Date().toISOString().slice(0, 7);

beforeAll(async () => {
  service = await startFakeService({ port: 0 });
  const seeded: any = service.seed({
    users: [{ username: 'alice' }],
    orgs: [{ name: 'Studio', plan: 'agency-starter', members: [{ user: 'alice' }] }],
    projects: [{ name: 'Acme Corp', owner: 'alice', org: 'Studio' }],
    usage: [{ project: 'Acme Corp', agentName: 'coder', provider: 'claude', inputTokens: 900, outputTokens: 120, costCents: 321 }],
  });
  const [alice] = seeded.users;
  token = alice.token;
  orgId = seeded.orgs[0].id;
  projectId = seeded.projects[0].id;
  app = await launchDesktop({ home: signedInHome({ apiBaseUrl: service.url, user: { ...alice, username: 'alice' } }) });
  await app.waitForApp();
}, 480_000);

afterAll(async () => {
  await app?.quit();
  await service?.close();
});

describe('a ledger export on the desktop', () => {
  it('saves the PDF the service sent into the download folder', { timeout: 240_000 }, async () => {
    await app.exec('location.hash = "settings/analytics"; return null;');
    await waitForText(app, '$3.21');
    await click(app, `//*[@data-testid='ledger-client']//button[@title='Export PDF']`);
    const name = `tarrowby-acme-corp-${month}.pdf`;
    // The download folder of the user's XDG settings, else HOME (none is configured here).
    const saved = await until('the report saved', () => [join(app.home, 'Downloads', name), join(app.home, name)].find(existsSync), SLOW_MS);
    const original = Buffer.from(
      await (await fetch(`${service.url}/api/orgs/${orgId}/reports/client/${projectId}?month=${month}&format=pdf`, { headers: { Authorization: `Bearer ${token}` } })).arrayBuffer(),
    );
    await until('the download finished', () => readFileSync(saved).length === original.length || undefined, SLOW_MS);
    expect(readFileSync(saved).equals(original)).toBe(true);
    expect(readPdf(readFileSync(saved)).texts).toContain('Tarrowby client report: Acme Corp');
    expect(await app.exec<string>('return location.origin + location.pathname;')).toBe('vostrel://localhost/index.html');
    expect(app.openedUrls()).toEqual([]);
  });
});
