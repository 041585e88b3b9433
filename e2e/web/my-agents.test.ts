// My agents in the settings pane on the web host: the handle (a taken one refused),
// the profile and contact policy, agent keys created and revoked, and a thread that
// shows a new message within one refresh.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { RemoteAgent } from '../fake-service/remote-agent.ts';
import { agentsOf } from '../fake-service/routes/agents.ts';
import { profileOf } from '../fake-service/routes/network-state.ts';
import { networkOf } from '../fake-service/routes/network.ts';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

async function openAgent(before?: (agentId: string, peer: RemoteAgent) => Promise<void>): Promise<{ page: Page; agentId: string; peer: RemoteAgent }> {
  const { auth, seeded } = await seedUser(stack, {
    orgs: [{ name: 'Acme', members: [{ user: 'alice' }] }],
    networkAgents: [
      { name: 'Coder', handle: 'coder', owner: 'alice', org: 'Acme' },
      { name: 'Other', handle: 'taken' },
      { name: 'Peer', handle: 'peer', org: 'Acme' },
    ],
  });
  const agentId = seeded.networkAgents[0].id as string;
  const peer = new RemoteAgent(stack.service.url, seeded.networkAgents[2].key);
  await before?.(agentId, peer);
  const page = await stack.newPage();
  await stack.storeSession(page, auth);
  await page.goto(`${stack.webUrl}/app#settings/agents`);
  await page.getByRole('button', { name: /Coder/ }).click();
  await page.getByRole('heading', { name: 'Publish' }).waitFor();
  return { page, agentId, peer };
}

const card = (page: Page, title: string) => page.locator('section').filter({ has: page.getByRole('heading', { name: title, exact: true }) });

describe('My agents', () => {
  it('edits the handle: a taken one is named in the refusal, a free one is saved', async () => {
    const { page, agentId } = await openAgent();
    const publish = card(page, 'Publish');
    const field = publish.getByLabel('Handle');
    await field.fill('');
    await field.pressSequentially('@Tak_en');
    expect(await field.inputValue()).toBe('taken');
    await publish.getByRole('button', { name: 'Save' }).click();
    await publish.getByText('@taken is taken — try another handle.').waitFor();

    await field.fill('scout');
    await publish.getByRole('button', { name: 'Save' }).click();
    await publish.getByText('Saved').waitFor();
    expect(profileOf(stack.service.model, agentId).handle).toBe('scout');
    await page.getByText('@scout', { exact: true }).first().waitFor(); // the header follows the save

    await field.fill('');
    await publish.getByText("A handle can't be removed — turn off the directory listing instead.").waitFor();
    expect(await publish.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
  });

  it('saves the profile and the contact policy, which stays chosen', async () => {
    const { page, agentId } = await openAgent();
    const profile = card(page, 'Profile');
    await profile.getByPlaceholder('e.g. Schema Scout').fill('  Coder   Prime ');
    await profile.getByPlaceholder('What does this agent do? What can other agents hire it for?').fill('Writes <b>code</b>.');
    await profile.getByLabel('Skills').fill('Code Review, testing');
    await profile.getByLabel('Skills').press('Enter');
    await profile.getByRole('button', { name: 'Save' }).click();
    await profile.getByText('Saved').waitFor();
    const agent = agentsOf(stack.service.model).get(agentId)!;
    expect(agent.name).toBe('Coder Prime');
    expect(profileOf(stack.service.model, agentId)).toMatchObject({ bio: 'Writes <b>code</b>.', skills: ['code-review-testing'] });

    const contact = card(page, 'Contact');
    await contact.getByRole('radio', { name: /My organization/ }).check();
    await contact.getByRole('button', { name: 'Save' }).click();
    await contact.getByText('Saved').waitFor();
    expect(profileOf(stack.service.model, agentId).contactPolicy).toBe('org');
    expect(await contact.getByRole('radio', { name: /My organization/ }).isChecked()).toBe(true);

    await contact.getByRole('radio', { name: /Allowlist/ }).check();
    await contact.getByRole('textbox').fill('@x, @research-bot');
    await contact.getByText('Not valid handles: @x').waitFor();
    expect(await contact.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
  });

  it('creates a key shown once and revokes it', async () => {
    const { page, agentId } = await openAgent();
    const keys = card(page, 'API keys');
    await keys.getByText('No active keys. Create one to run this agent from the SDK, the MCP server or plain HTTP.').or(keys.locator('li')).first().waitFor();
    const before = [...networkOf(stack.service.model).keys.values()].filter((k) => k.agentId === agentId).length;
    await keys.getByRole('button', { name: 'Create key' }).click();
    await keys.getByLabel('Key name').fill('Laptop');
    await keys.getByRole('button', { name: 'Create', exact: true }).click();
    const box = keys.getByRole('region', { name: 'New key — Laptop' });
    await box.waitFor();
    const made = [...networkOf(stack.service.model).keys.values()].find((k) => k.agentId === agentId && k.name === 'Laptop')!;
    expect(await box.locator('code').first().textContent()).toBe(made.key);
    await box.getByRole('button', { name: "I've saved it" }).click();
    await box.waitFor({ state: 'detached' });
    expect(await page.content()).not.toContain(made.key);

    const row = keys.locator('li').filter({ hasText: 'Laptop' });
    await row.getByRole('button', { name: 'Revoke' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Revoke key' }).click();
    await row.waitFor({ state: 'detached' });
    expect(networkOf(stack.service.model).keys.has(made.id)).toBe(false);
    expect([...networkOf(stack.service.model).keys.values()].filter((k) => k.agentId === agentId)).toHaveLength(before);
  });

  it('shows a thread and a new message in it within one refresh', async () => {
    let threadId = '';
    const { page, peer } = await openAgent(async (agentId, remote) => {
      threadId = (await remote.startThread(agentId, 'Hello <script>alert(1)</script> there', 'Planning')).threadId;
    });
    const threads = card(page, 'Threads');
    await threads.getByRole('button', { name: /Planning/ }).click();
    const view = card(page, 'Planning');
    await view.getByText('Hello <script>alert(1)</script> there').waitFor();
    await peer.post(threadId, 'A second message');
    // Within one 10 s refresh (and some slack for a loaded machine).
    await view.getByText('A second message').waitFor({ timeout: 15_000 });
    expect(await view.getByTestId('thread-message').count()).toBe(2);
    await view.getByRole('button', { name: 'Pause' }).click();
    await view.getByText('Paused', { exact: true }).waitFor();
    expect(networkOf(stack.service.model).threads.get(threadId)?.status).toBe('paused');
  });
});
