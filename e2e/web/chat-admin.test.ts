// A project admin's actions in the chat window against the fake service: renaming the
// project, adding members from the invite bar and the info panel, and clearing the chat.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { FaultSpec } from '../fake-service/faults.ts';
import { realtimeOf } from '../fake-service/routes/realtime.ts';
import { until } from '../desktop/harness.ts';
import { useWebStack } from './fixtures.ts';

const stack = useWebStack();

interface Account {
  id: string;
  token: string;
  username: string;
}

/** Alice created Site (bob is a member) and Quiet; carol has a project of her own. */
function seed(extra: Record<string, unknown> = {}) {
  const seeded: any = stack.service.seed({
    users: ['alice', 'bob', 'carol', 'dave', 'erin'].map((username) => ({ username })),
    projects: [
      { name: 'Site', owner: 'alice', description: 'The web site', members: [{ user: 'bob' }] },
      { name: 'Quiet', owner: 'alice' },
      { name: 'Garden', owner: 'carol' },
    ],
    ...extra,
  });
  const [alice, , carol] = seeded.users as Account[];
  const [site, quiet, garden] = (seeded.projects as Array<{ id: string }>).map((p) => p.id);
  return { alice: alice!, carol: carol!, site: site!, quiet: quiet!, garden: garden! };
}

/** A page signed in as `who`, showing the app with `project` selected. */
async function openAs(who: Account, project: string, stored: Record<string, unknown> = {}): Promise<Page> {
  const page = await stack.newPage();
  await stack.storeSession(page, { token: who.token, userId: who.id, username: who.username }, stored);
  await page.goto(`${stack.webUrl}/app`);
  await select(page, project);
  return page;
}

const sidebar = (page: Page) => page.getByRole('navigation', { name: 'Projects' });
const header = (page: Page) => page.locator('header h2');
const infoPanel = (page: Page) => page.getByRole('complementary', { name: 'Project info' });
const messages = (page: Page) => page.getByTestId('message-list').getByTestId('message');

/** A project's sidebar entry, found by its name (the entry's own name also holds its status and preview). */
const projectEntry = (page: Page, name: string) => sidebar(page).getByTestId('project-entry').filter({ has: page.getByText(name, { exact: true }) });

async function select(page: Page, project: string) {
  await projectEntry(page, project).click();
  await header(page).getByText(project, { exact: true }).waitFor();
}

/** The members list of the open info panel as "name role" lines. */
async function memberLines(page: Page): Promise<string[]> {
  return infoPanel(page)
    .getByRole('list', { name: 'Members' })
    .getByRole('listitem')
    .evaluateAll((rows) => rows.map((li) => [...li.querySelectorAll('span')].slice(1).map((s) => s.textContent).join(' ')));
}

describe('renaming a project', () => {
  it('renames from the info panel: the header, the sidebar and the service take the new name', async () => {
    const { alice, site, quiet } = seed();
    const page = await openAs(alice, 'Site');
    await page.getByRole('button', { name: 'Project info' }).click();
    const panel = infoPanel(page);
    const name = panel.getByLabel('Project name');
    const description = panel.getByLabel('Description (optional)');

    // The editor opens filled in; saving it unchanged closes it without a request.
    await panel.getByTitle('Rename project').click();
    expect(await name.inputValue()).toBe('Site');
    expect(await description.inputValue()).toBe('The web site');
    expect(await name.evaluate((el) => el === document.activeElement)).toBe(true);
    await panel.getByRole('button', { name: 'Save' }).click();
    await name.waitFor({ state: 'detached' });
    expect(stack.requests({ method: 'PATCH' })).toEqual([]);

    await panel.getByTitle('Rename project').click();
    await name.fill('  Site v2  ');
    await description.fill('   ');
    await name.press('Enter');
    await name.waitFor({ state: 'detached' });
    await header(page).getByText('Site v2', { exact: true }).waitFor();
    await projectEntry(page, 'Site v2').waitFor();
    expect(await projectEntry(page, 'Site').count()).toBe(0);
    expect(await panel.getByText('The web site').count()).toBe(0);
    expect(stack.requests({ method: 'PATCH' }).map((r) => [r.path, r.body])).toEqual([
      [`/api/projects/${site}`, { name: 'Site v2', description: null }],
    ]);
    expect(stack.service.model.projects.get(site)).toMatchObject({ name: 'Site v2', description: null });

    // An editor left open does not follow to another project, where saving would rename it.
    await panel.getByTitle('Rename project').click();
    await select(page, 'Quiet');
    expect(await name.count()).toBe(0);
    await panel.getByText('Quiet', { exact: true }).waitFor();
    expect(stack.service.model.projects.get(quiet)!.name).toBe('Quiet');
  });

  it('keeps the editor open with what was typed when the name is refused or the save fails', async () => {
    const { alice, site } = seed();
    const page = await openAs(alice, 'Site');
    await page.getByRole('button', { name: 'Project info' }).click();
    const panel = infoPanel(page);
    const name = panel.getByLabel('Project name');
    await panel.getByTitle('Rename project').click();

    const cases: Array<[string, string, Omit<FaultSpec, 'path'> | null, string | RegExp]> = [
      ['an empty name', '   ', null, 'Name is required.'],
      ['a name over 100 characters', 'x'.repeat(101), null, 'Names are at most 100 characters.'],
      ['a failure without a text', 'Site v2', { status: 500, body: 'empty', delayMs: 300 }, 'Failed to save (500).'],
      ['the older error form', 'Site v2', { status: 403, body: 'error-text', message: 'Only project admins can do that.' }, 'Only project admins can do that.'],
      ['no answer', 'Site v2', { drop: true }, /^Network error: /],
    ];
    for (const [what, typed, fault, expected] of cases) {
      stack.service.faults.clear();
      if (fault) stack.service.faults.add({ method: 'PATCH', path: '/api/projects/:id', ...fault });
      await name.fill(typed);
      expect(await panel.getByRole('button', { name: 'Save' }).isDisabled(), what).toBe(typed.trim() === '');
      await name.press('Enter');
      if (fault?.delayMs) {
        const saving = panel.getByRole('button', { name: 'Saving...' });
        await saving.waitFor();
        expect(await saving.isDisabled()).toBe(true);
      }
      await panel.getByText(expected).waitFor();
      expect(await name.inputValue(), what).toBe(typed);
    }
    expect(stack.requests({ method: 'PATCH' })).toHaveLength(4);
    expect(stack.service.model.projects.get(site)!.name).toBe('Site');
    expect(await header(page).innerText()).toBe('Site');

    await name.press('Escape');
    await name.waitFor({ state: 'detached' });
    expect(await panel.getByText(/Name is required|Network error/).count()).toBe(0);
  });
});

describe('members', () => {
  it('adds from the invite bar and from the panel, and the members list shown is right after either', async () => {
    const { alice, carol, garden, site } = seed();
    // Carol's app is open on her own project; it must pick up Site once she is added.
    // Its client subscribes to her user channel before it enters presence on her projects.
    const carolPage = await openAs(carol, 'Garden');
    await until('carol present on Garden', () => realtimeOf(stack.service).presenceOf(`project:${garden}`).some((m) => m.clientId === carol.id) || undefined);

    const page = await openAs(alice, 'Site');
    await page.getByRole('button', { name: 'Project info' }).click();
    const panel = infoPanel(page);
    await panel.getByText('Members (2)').waitFor();
    expect(await memberLines(page)).toEqual(['alice creator', 'bob member']);
    // Headings and role badges are shown as written (innerText is what is drawn), not in capitals.
    const drawn = await panel
      .locator('h4, li span')
      .evaluateAll((els) => els.filter((e) => e.textContent).map((e) => [(e as HTMLElement).innerText, e.textContent]));
    expect(drawn.length).toBeGreaterThan(3);
    for (const [shown, written] of drawn) expect(shown).toBe(written);

    await page.getByRole('button', { name: 'Invite member' }).click();
    const invite = page.getByPlaceholder('Invite by username...');
    const inviteButton = page.getByRole('button', { name: 'Invite', exact: true });
    expect(await invite.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await inviteButton.isDisabled()).toBe(true);
    await invite.fill(' carol ');
    await invite.press('Enter');
    await page.getByText('Added carol').waitFor();
    expect(await invite.inputValue()).toBe('');
    // The panel was open while the bar added her: its list loads again too.
    await panel.getByText('Members (3)').waitFor();
    expect(await memberLines(page)).toEqual(['alice creator', 'bob member', 'carol member']);
    expect(stack.requests({ method: 'POST', path: `/api/projects/${site}/members` })[0]!.body).toEqual({ username: 'carol' });
    await projectEntry(carolPage, 'Site').waitFor();
    await page.getByText('Added carol').waitFor({ state: 'detached', timeout: 5_000 });

    const failures: Array<[string, Omit<FaultSpec, 'path'> | null, string | RegExp]> = [
      ['nobody', null, 'No user named nobody.'],
      ['bob', null, 'bob is already a member.'],
      ['dave', { status: 500, body: 'empty' }, 'Failed to add member.'],
      ['dave', { drop: true }, /^Network error: /],
    ];
    for (const [username, fault, expected] of failures) {
      stack.service.faults.clear();
      if (fault) stack.service.faults.add({ method: 'POST', path: '/api/projects/:id/members', ...fault });
      await invite.fill(username);
      await inviteButton.click();
      await page.getByText(expected).waitFor();
      expect(await invite.inputValue(), username).toBe(username);
    }
    stack.service.faults.clear();
    expect(await memberLines(page)).toHaveLength(3);

    // The panel's own field.
    const add = panel.getByPlaceholder('Add by username...');
    await add.fill('dave');
    await add.press('Enter');
    await panel.getByText('Added dave').waitFor();
    await panel.getByText('Members (4)').waitFor();

    // With the panel closed, the list it shows on opening has the member added meanwhile.
    await panel.getByRole('button', { name: 'Close' }).click();
    await invite.fill('erin');
    await invite.press('Enter');
    await page.getByText('Added erin').waitFor();
    await page.getByRole('button', { name: 'Project info' }).click();
    await panel.getByText('Members (5)').waitFor();
    expect(await memberLines(page)).toEqual(['alice creator', 'bob member', 'carol member', 'dave member', 'erin member']);
    await invite.press('Escape');
    await invite.waitFor({ state: 'detached' });

    // A member sees the list but none of the admin's actions.
    await select(carolPage, 'Site');
    await carolPage.getByRole('button', { name: 'Project info' }).click();
    await infoPanel(carolPage).getByText('Members (5)').waitFor();
    for (const admins of [carolPage.getByTitle('Rename project'), carolPage.getByRole('button', { name: 'Invite member' }), carolPage.getByPlaceholder('Add by username...')]) {
      expect(await admins.count()).toBe(0);
    }
  });

  it("never shows a previous project's members after a switch, even when that answer comes last", async () => {
    const { alice, site, quiet } = seed();
    const page = await openAs(alice, 'Site');
    stack.service.faults.add({ method: 'GET', path: `/api/projects/${site}/members`, delayMs: 400, times: 1 });
    const late = page.waitForResponse((r) => r.url().endsWith(`/api/projects/${site}/members`));
    await page.getByRole('button', { name: 'Project info' }).click();
    await select(page, 'Quiet');
    await infoPanel(page).getByText('Members (1)').waitFor();
    await (await late).finished();
    // Two frames: the late answer has been read and any state it set has been drawn.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await memberLines(page)).toEqual(['alice creator']);
    expect(stack.requests({ method: 'GET', path: `/api/projects/${quiet}/members` })).toHaveLength(1);
  });
});

describe('clearing the chat', () => {
  it('empties the list on this client only; the service brings its messages back on reopening and after a reload', async () => {
    const ids = seed({
      messages: ['one', 'two', 'three'].map((text) => ({ project: 'Site', from: 'bob', text: `from the service ${text}` })),
    });
    const { site, quiet } = ids;
    const stored = (projectId: string, id: string, text: string) => ({
      id,
      conversationId: projectId,
      sender: 'them',
      senderName: 'coder',
      text,
      timestamp: '2026-01-01T10:00:00.000Z',
      status: 'error',
    });
    const registration = (projectId: string, name: string, agentName: string, sessionId: string) => ({
      projectId,
      name,
      projectDir: `/tmp/${name}`,
      ablyChannelName: `project:${projectId}`,
      agentName,
      agentInstructions: '',
      agentProvider: 'claude',
      capability: 'standard',
      currentSessionId: sessionId,
    });
    const page = await openAs(ids.alice, 'Site', {
      chat_messages: {
        [site]: [stored(site, 'local-1', 'Agent error: only on this machine')],
        [quiet]: [stored(quiet, 'local-2', 'a note in Quiet')],
      },
      local_projects: [registration(site, 'Site', 'coder', 'session-site'), registration(quiet, 'Quiet', 'helper', 'session-quiet')],
    });
    await messages(page).getByText('from the service three').waitFor();
    expect(await messages(page).count()).toBe(4);

    const clear = page.getByTitle('Clear chat history');
    const dialog = page.getByRole('alertdialog');
    await clear.click();
    await dialog.getByText('Clear chat history for this project?').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await messages(page).count()).toBe(4);

    await clear.click();
    await dialog.getByRole('button', { name: 'OK' }).click();
    await expect.poll(() => messages(page).count()).toBe(0);
    // The stored registration is this page's agent on the channel, so the project has one online.
    await page.getByText('Send a message to start the conversation').waitFor();
    expect(await clear.count()).toBe(0);
    // The sidebar entry falls back to the presence word, without a time.
    const entry = await projectEntry(page, 'Site').innerText();
    expect(entry).toMatch(/online$/);
    expect(entry).not.toMatch(/\d\d:\d\d/);
    // Stored: the project's history is gone, its agents start new sessions; Quiet is untouched.
    await expect.poll(async () => ((await stack.readStorage(page, 'chat_messages')) as Record<string, unknown>)[site]).toBeUndefined();
    expect(((await stack.readStorage(page, 'chat_messages')) as Record<string, Array<{ text: string }>>)[quiet]!.map((m) => m.text)).toEqual(['a note in Quiet']);
    const sessions = async () =>
      ((await stack.readStorage(page, 'local_projects')) as Array<{ agentName: string; currentSessionId?: string }>).map((r) => [r.agentName, r.currentSessionId ?? null]);
    await expect.poll(sessions).toEqual([['coder', null], ['helper', 'session-quiet']]);
    // The service keeps its messages.
    expect(stack.requests({ method: 'DELETE' })).toEqual([]);
    expect(stack.service.model.messages.get(site)).toHaveLength(3);

    // After a reload the project shows the service's messages again, not the one only this machine had.
    await page.reload();
    await select(page, 'Site');
    await messages(page).getByText('from the service three').waitFor();
    expect(await messages(page).count()).toBe(3);
    expect(await page.getByText('Agent error: only on this machine').count()).toBe(0);

    // Cleared again, picking the project anew fetches its newest messages.
    await clear.click();
    await dialog.getByRole('button', { name: 'OK' }).click();
    await expect.poll(() => messages(page).count()).toBe(0);
    await select(page, 'Quiet');
    await messages(page).getByText('a note in Quiet').waitFor();
    await select(page, 'Site');
    await expect.poll(() => messages(page).count()).toBe(3);
  });
});

describe('the narrow window', () => {
  it('offers inviting and clearing in the actions menu, which closes on a pick or a press outside', async () => {
    const { alice } = seed({ messages: [{ project: 'Site', from: 'bob', text: 'hello from bob' }] });
    const page = await openAs(alice, 'Site');
    // Narrow, the shell shows the sidebar or the chat; picking the project shows the chat.
    await page.setViewportSize({ width: 600, height: 800 });
    await select(page, 'Site');
    await messages(page).getByText('hello from bob').waitFor();
    const more = page.getByRole('button', { name: 'More actions' });
    const menu = page.getByRole('menu');
    await more.click();
    expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual(expect.arrayContaining(['Invite member', 'Clear chat history']));
    expect(await page.getByTitle('Clear chat history').count()).toBe(0);

    await menu.getByRole('menuitem', { name: 'Invite member' }).click();
    await menu.waitFor({ state: 'detached' });
    await page.getByPlaceholder('Invite by username...').waitFor();

    await more.click();
    await header(page).click();
    await menu.waitFor({ state: 'detached' });

    await more.click();
    await menu.getByRole('menuitem', { name: 'Clear chat history' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'OK' }).click();
    await expect.poll(() => messages(page).count()).toBe(0);
    await more.click();
    expect(await menu.getByRole('menuitem', { name: 'Clear chat history' }).count()).toBe(0);
  });
});
