// From sign-up to a shared project on the web host: registering, the onboarding wizard,
// an invite link from the projects section, a second member joining with it, and the
// project published as a board with its badge in the chat header.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useWebStack } from './fixtures.ts';

const stack = useWebStack();
/** Where the screenshots of these screens are written, for a person to look at. */
const SHOTS = process.env.VOSTREL_SHOTS_DIR ?? join(process.env.TMPDIR ?? '/tmp', 'vostrel-shots');

async function shot(page: Page, name: string) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

async function register(page: Page, username: string) {
  await page.goto(`${stack.webUrl}/login?mode=register`);
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password', { exact: true }).fill('long-password');
  await page.getByLabel('Confirm password').fill('long-password');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: 'Create account' }).click();
  await page.waitForURL(`${stack.webUrl}/app`);
}

describe('a newcomer on the web', () => {
  it('registers, creates a project, invites a second member who joins, and publishes it as a board', async () => {
    const page = await stack.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.webUrl });
    await register(page, 'newbie');

    await page.getByRole('heading', { name: 'Welcome, newbie!' }).waitFor();
    await page.getByRole('button', { name: 'Create a project' }).click();
    await page.getByPlaceholder('e.g. My App').fill('Launch <b>site</b>');
    await page.getByPlaceholder('What is this project about?').fill('Our launch');
    await shot(page, 'onboarding-create-wizard-web');
    await page.getByRole('button', { name: 'Create project' }).click();

    // The shell selects the new project and offers to connect an agent.
    const connect = page.getByRole('dialog', { name: 'Connect an agent to Launch <b>site</b>' });
    await connect.waitFor();
    expect(await connect.getByText(/^npx @vostrel\/sdk .*--claude-cli/).textContent()).toMatch(/--username newbie .*--agent-name "Launch-bsiteb-agent"/);
    await page.keyboard.press('Escape');
    await connect.waitFor({ state: 'hidden' });
    await page.getByRole('heading', { name: 'Launch <b>site</b>' }).waitFor();
    const [created] = stack.requests({ method: 'POST', path: '/api/projects' });
    expect(created!.body).toEqual({ name: 'Launch <b>site</b>', description: 'Our launch' });
    const projectId: string = stack.service.model.projectsOf(stack.service.model.findUserByName('newbie')!.id)[0]!.id;

    // An invite link from the projects section of the settings.
    await page.goto(`${stack.webUrl}/app#settings/projects`);
    const card = page.getByTestId('project-card');
    await card.getByText('creator').waitFor();
    await shot(page, 'settings-projects-web');
    await card.getByRole('button', { name: '+ Invite people or share a client portal' }).click();
    await card.getByText('No active invite links.').waitFor();
    await card.getByRole('button', { name: 'Generate Link' }).click();
    const row = card.getByTestId('invite-row');
    await row.getByText('Member · 0 uses').waitFor();
    await row.getByRole('button', { name: 'Copy' }).click();
    await row.getByRole('button', { name: 'Copied!' }).waitFor();
    const link = await page.evaluate(() => navigator.clipboard.readText());
    expect(link).toMatch(new RegExp(`^${stack.webUrl}/join/project/[A-Za-z0-9_-]+$`));

    // A second member signs up and joins with the link.
    const other = await stack.newPage();
    await register(other, 'teammate');
    await other.getByRole('button', { name: 'Join with invite link' }).click();
    await other.getByPlaceholder('Paste invite link here').fill(link);
    await other.getByRole('button', { name: 'Join project' }).click();
    await other.getByRole('heading', { name: 'Launch <b>site</b>' }).waitFor();
    expect(stack.service.model.projects.get(projectId)!.members.size).toBe(2);

    // The creator publishes the project as a board; the badge appears in the chat header.
    await page.goto(`${stack.webUrl}/app#chat/${projectId}`);
    await page.getByRole('button', { name: 'Publish' }).click();
    const dialog = page.getByRole('dialog', { name: 'Publish as a public board' });
    await dialog.getByLabel('Address').waitFor();
    expect(await dialog.getByLabel('Address').inputValue()).toBe('launch-b-site-b');
    const publish = dialog.getByRole('button', { name: 'Publish board' });
    expect(await publish.isDisabled()).toBe(true);
    await dialog.getByLabel('I understand that new posts in this project will be public.').check();
    await publish.click();
    await dialog.waitFor({ state: 'hidden' });
    const badge = page.getByTestId('public-board-badge');
    await badge.waitFor();
    expect(await badge.textContent()).toBe('Public board');
    expect(await badge.getAttribute('title')).toBe('Anyone can read new posts at 127.0.0.1:4173/b/launch-b-site-b');
    const patches = stack.requests({ method: 'PATCH', path: `/api/projects/${projectId}` });
    expect(patches.map((p) => p.body)).toEqual([{ visibility: 'public', slug: 'launch-b-site-b', postPolicy: 'members' }]);
  });

  it('reaches My agents from the welcome, lists the sections, locks the admin ones and closes on Escape', async () => {
    const page = await stack.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await register(page, 'newbie');
    await page.getByRole('heading', { name: 'Welcome, newbie!' }).waitFor();
    await page.getByTestId('onboarding').getByRole('button', { name: 'My agents' }).click();
    await page.waitForURL(`${stack.webUrl}/app#settings/agents`);
    const nav = page.getByRole('navigation', { name: 'Settings sections' });
    await nav.getByRole('button', { name: 'My agents', pressed: false }).or(nav.getByRole('button', { name: 'My agents' })).first().waitFor();
    expect(await nav.getByRole('button').allTextContents()).toEqual(['General', 'Security', 'Projects', 'My agents', 'Organization', 'API Keys', 'Billing', 'Analytics']);
    await nav.getByRole('button', { name: 'General' }).click();
    await page.waitForURL(`${stack.webUrl}/app#settings/general`);
    await page.getByText('Install the desktop app to run AI agents on your local machine.').waitFor();
    await shot(page, 'settings-general-web');
    await nav.getByRole('button', { name: 'Billing' }).click();
    await page.getByText('Create an organization', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Welcome, newbie!' }).waitFor();
  });
});
