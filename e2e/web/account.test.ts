// The account and organisation sections of the settings pane on the web host,
// through the fake service: the password, organisations with members and invitation
// links, API keys, billing, and deleting the account.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { seedUser, useWebStack, type StoredAuth } from './fixtures.ts';

const stack = useWebStack();

async function openSection(page: Page, auth: StoredAuth, section: string, extra: Record<string, unknown> = {}) {
  await stack.storeSession(page, auth, extra);
  await page.goto(`${stack.webUrl}/app#settings/${section}`);
}

async function clipboardPage(): Promise<Page> {
  const page = await stack.newPage();
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.webUrl });
  return page;
}

/** The logged requests of one method whose path ends so (paths hold ids). */
const sent = (method: string, ending: string) => stack.requests({ method, path: '/api/*' }).filter((e) => e.path.endsWith(ending));

const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

describe('the password', () => {
  it('changes, keeps this browser signed in with the new token, and signs in with the new password', async () => {
    const { auth } = await seedUser(stack);
    const page = await stack.newPage();
    await openSection(page, auth, 'security');

    await page.getByLabel('Current password').fill('password123');
    await page.getByLabel('New password', { exact: true }).fill('short77');
    await page.getByLabel('Confirm new password').fill('short77');
    await page.getByRole('button', { name: 'Change Password' }).click();
    await page.getByText('New password must be at least 8 characters.').waitFor();
    expect(stack.requests({ path: '/api/auth/change-password' })).toEqual([]);

    await page.getByLabel('New password', { exact: true }).fill('brand-new-pass');
    await page.getByLabel('Confirm new password').fill('brand-new-pass');
    await page.getByLabel('Confirm new password').press('Enter');
    await page.getByRole('button', { name: 'Password Changed!' }).waitFor();
    expect(stack.requests({ path: '/api/auth/change-password' })).toHaveLength(1);
    expect(await page.getByLabel('Current password').inputValue()).toBe('');

    const stored = (await stack.readStorage(page, 'auth')) as StoredAuth;
    expect(stored.token).not.toBe(auth.token);
    expect((await stack.api.get('/api/auth/me', { token: auth.token })).status).toBe(401);
    expect((await stack.api.get('/api/auth/me', { token: stored.token })).status).toBe(200);

    const other = await stack.newPage();
    await other.goto(`${stack.webUrl}/login?mode=signin`);
    await other.getByLabel('Username').fill('alice');
    await other.getByLabel('Password', { exact: true }).fill('brand-new-pass');
    await other.getByLabel('Password', { exact: true }).press('Enter');
    await other.waitForURL(`${stack.webUrl}/app`);
  });

  it('shows the service failure under its block, in each body form', async () => {
    const { auth } = await seedUser(stack);
    const page = await stack.newPage();
    await openSection(page, auth, 'security');
    for (const [fault, text] of [
      [{ status: 400, body: 'error-object', message: 'Current password is incorrect.' }, 'Current password is incorrect.'],
      [{ status: 500, body: 'html' }, 'Failed to change password.'],
      [{ status: 500, body: 'empty' }, 'Failed to change password.'],
      [{ drop: true }, 'Network error: '],
    ] as const) {
      stack.service.faults.add({ method: 'POST', path: '/api/auth/change-password', times: 1, ...fault });
      await page.getByLabel('Current password').fill('password123');
      await page.getByLabel('New password', { exact: true }).fill('brand-new-pass');
      await page.getByLabel('Confirm new password').fill('brand-new-pass');
      await page.getByRole('button', { name: 'Change Password' }).click();
      await page.getByRole('alert').filter({ hasText: text }).waitFor();
    }
  });
});

describe('the organisation', () => {
  it('is created here, gets a member, and an invite link that another user accepts', async () => {
    const { auth } = await seedUser(stack, { users: [{ username: 'bob' }, { username: 'carol', token: 'carol-token' }] });
    const page = await clipboardPage();
    await openSection(page, auth, 'organization');

    await page.getByRole('button', { name: 'Create Organization' }).click();
    await page.getByText('Name is required.').waitFor();
    await page.getByPlaceholder('Organization name').fill('  <b>Acme</b> Labs ');
    await page.getByPlaceholder('Organization name').press('Enter');
    await page.getByText('Plan: Free · Role: Owner').waitFor();
    await page.getByText('<b>Acme</b> Labs', { exact: true }).first().waitFor();

    await page.getByRole('textbox', { name: 'Username' }).fill('bob');
    await page.getByRole('button', { name: 'Add', exact: true }).dblclick();
    await page.getByText('Added bob as member').waitFor();
    await page.getByText('Members (2)').waitFor();
    expect(sent('POST', '/members')).toHaveLength(1);

    await page.getByLabel('Expires').selectOption({ label: '7 days' });
    await page.getByRole('button', { name: 'Generate Link' }).click();
    const row = page.getByTestId('org-invite');
    await row.getByText(/^member · 0 uses · Expires /).waitFor();
    expect(sent('POST', '/invites')[0].body).toEqual({ role: 'member', expiresInHours: 168 });
    await row.getByRole('button', { name: 'Copy' }).click();
    await row.getByRole('button', { name: 'Copied!' }).waitFor();
    const link = await clipboard(page);
    expect(link).toMatch(new RegExp(`^${stack.webUrl}/invite/[\\w-]+$`));

    const carol = await stack.newPage();
    const carolUser = stack.service.model.findUserByName('carol')!;
    await stack.storeSession(carol, { token: 'carol-token', userId: carolUser.id, username: 'carol' });
    await carol.goto(link);
    await carol.getByRole('button', { name: 'Join Organization' }).click();
    await carol.waitForURL(`${stack.webUrl}/app**`);

    await page.reload();
    await page.getByText('Members (3)').waitFor();
    await page.getByTestId('org-invite').getByText(/^member · 1 use · /).waitFor();

    const bobRow = page.getByTestId('org-member').filter({ hasText: 'bob' });
    await bobRow.getByRole('button', { name: 'Remove' }).click();
    await page.getByRole('alertdialog').getByText('Remove bob from the organization?').waitFor();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
    await page.getByText('Members (2)').waitFor();
    await page.getByTestId('org-invite').getByRole('button', { name: 'Revoke' }).dblclick();
    await page.getByText('No active invite links.').waitFor();
    expect(stack.requests({ method: 'DELETE', path: '/api/orgs/*' }).filter((e) => e.path.includes('/invites/'))).toHaveLength(1);
  });

  it('shows a plain member the list only', async () => {
    const { auth } = await seedUser(stack, { users: [{ username: 'olga' }], orgs: [{ name: 'Acme', members: [{ user: 'olga' }, { user: 'alice', role: 'member' }] }] });
    const page = await stack.newPage();
    await openSection(page, auth, 'organization');
    await page.getByText('Members (2)').waitFor();
    expect(await page.getByRole('button', { name: 'Remove' }).count()).toBe(0);
    expect(await page.getByText('Invite links').count()).toBe(0);
    expect(await page.getByText('Add member by username').count()).toBe(0);
  });
});

describe('API keys', () => {
  it('shows a new key once, copies it, and revokes and deletes it', async () => {
    const { auth } = await seedUser(stack, {
      orgs: [{ name: 'Acme', members: [{ user: 'alice' }] }],
      projects: [
        { name: 'Ops', owner: 'alice', org: 'Acme' },
        { name: 'Side Project', owner: 'alice' },
      ],
    });
    const page = await clipboardPage();
    await openSection(page, auth, 'api-keys');
    await page.getByText('No API keys yet').waitFor();
    await page.getByRole('button', { name: 'Create API Key' }).click();
    await page.getByLabel('Key name').fill('CI Pipeline');
    await page.getByRole('button', { name: /Read Only/ }).click();
    await page.getByRole('button', { name: 'Generate Key' }).dblclick();
    await page.getByText('API Key Created').waitFor();
    expect(sent('POST', '/api-keys')).toHaveLength(1);
    expect(sent('POST', '/api-keys')[0].body).toEqual({ name: 'CI Pipeline', preset: 'read-only' });

    const key = (await page.getByTestId('new-api-key').textContent())!.trim();
    expect(key).toMatch(/^vs_/);
    await page.getByTestId('new-api-key').locator('..').getByRole('button', { name: 'Copy' }).click();
    expect(await clipboard(page)).toBe(key);
    // Only the copy box holds the key: the snippets and the agent instructions read it from the environment.
    expect(await page.getByTestId('api-key-snippet').textContent()).toContain('$VOSTREL_API_KEY');
    expect(await page.getByTestId('api-key-instructions').textContent()).not.toContain(key);
    expect(await page.getByTestId('api-key-snippet').textContent()).not.toContain(key);
    await page.getByLabel('Select a project').selectOption({ label: 'Ops' });
    const ops = [...stack.service.model.projects.values()].find((p) => p.name === 'Ops')!;
    expect(await page.getByTestId('api-key-instructions').textContent()).toContain(`/api/projects/${ops.id}/messages`);
    expect(await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }))).not.toContain(key);

    await page.getByRole('button', { name: 'Move to org' }).click();
    await page.getByText('Projects in this org (2)').waitFor();

    await page.getByRole('button', { name: "I've saved this key" }).click();
    const row = page.getByTestId('api-key-row');
    await row.getByText('active').waitFor();
    expect(await page.content()).not.toContain(key);
    await row.getByText('Never').waitFor();

    await row.getByText('CI Pipeline').click();
    await page.getByText('Full key not recoverable').waitFor();
    await page.getByRole('button', { name: 'Revoke' }).click();
    await page.getByRole('button', { name: 'Delete permanently' }).waitFor();
    await page.getByRole('button', { name: 'Back to keys' }).click();
    await row.getByText('revoked').waitFor();
    await row.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No API keys yet').waitFor();
  });

  it('shows a creation failure in the form', async () => {
    const { auth } = await seedUser(stack, { orgs: [{ name: 'Acme', members: [{ user: 'alice' }] }] });
    stack.service.faults.add({ method: 'POST', path: '/api/orgs/:orgId/api-keys', status: 402, body: 'error-text', message: 'Your plan allows 2 keys.' });
    const page = await stack.newPage();
    await openSection(page, auth, 'api-keys');
    await page.getByRole('button', { name: 'Create API Key' }).click();
    await page.getByLabel('Key name').fill('Third');
    await page.getByRole('button', { name: 'Generate Key' }).click();
    await page.getByRole('alert').getByText('Your plan allows 2 keys.').waitFor();
  });
});

describe('billing', () => {
  it('upgrades from free through the checkout page, then opens the portal', async () => {
    const { auth } = await seedUser(stack, { orgs: [{ name: 'Acme', members: [{ user: 'alice' }] }] });
    const page = await stack.newPage();
    await openSection(page, auth, 'billing');
    const team = page.getByTestId('plan-team');
    await team.getByText('= $29/mo').waitFor();
    await team.getByRole('spinbutton').fill('3');
    await team.getByText('= $87/mo').waitFor();
    await team.getByRole('spinbutton').fill('5000');
    await team.getByText('= $29000/mo').waitFor();
    await team.getByRole('spinbutton').fill('3');
    expect(await page.getByTestId('plan-pro').getByRole('button').textContent()).toBe('Upgrade');
    expect(await page.getByText('Invoice History').count()).toBe(0);

    await team.getByRole('button', { name: 'Upgrade' }).click();
    await page.waitForURL(`${stack.service.url}/checkout/**`);
    const [checkout] = stack.requests({ path: '/api/billing/checkout' });
    expect(checkout.body).toEqual({ orgId: stack.service.model.checkouts[0].orgId, plan: 'team', quantity: 3 });

    await page.getByRole('button', { name: 'Pay' }).click();
    await page.waitForURL(`${stack.webUrl}/app#settings/billing`);
    await page.getByText(/^Current plan: Vostrel Team · \$29\/month\/seat$/).waitFor();
    await page.getByText(/^Renews on /).waitFor();
    await page.getByTestId('invoice').getByText('$87.00').waitFor();
    expect(await page.getByTestId('plan-pro').getByRole('button').textContent()).toBe('Downgrade');

    await page.getByRole('button', { name: 'Manage Subscription' }).click();
    await page.waitForURL(`${stack.service.url}/billing-portal/**`);
    await page.getByText('Billing portal: Acme').waitFor();
  });

  it('does not follow a checkout address that is not https', async () => {
    const { auth } = await seedUser(stack, { orgs: [{ name: 'Acme', members: [{ user: 'alice' }] }] });
    stack.service.faults.add({ method: 'POST', path: '/api/billing/checkout', status: 200, body: 'json', json: { url: 'http://pay.example.com/x' } });
    const page = await stack.newPage();
    await openSection(page, auth, 'billing');
    await page.getByTestId('plan-pro').getByRole('button', { name: 'Upgrade' }).click();
    await page.getByRole('alert').getByText(/not a secure \(https\) address/).waitFor();
    expect(page.url()).toBe(`${stack.webUrl}/app#settings/billing`);
  });

  it('shows the failed payment and the notice left by a resumed checkout once', async () => {
    const { auth } = await seedUser(stack, {
      orgs: [{ name: 'Acme', plan: 'pro', members: [{ user: 'alice' }] }],
      billing: [{ org: 'Acme', subscription: {}, billingStatus: 'past_due', invoices: [{ number: 'VOS-1', amount: 1000, currency: 'eur', status: 'open' }] }],
    });
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.evaluate(() => sessionStorage.setItem('billingBanner', JSON.stringify({ kind: 'switch-needed', currentPlan: 'pro', requestedPlan: 'team' })));
    await page.goto(`${stack.webUrl}/app#settings/billing`);
    await page.getByText('Payment failed — update your card').waitFor();
    await page.getByText('Switch from Pro to Team?').waitFor();
    await page.getByTestId('invoice').getByText('EUR 10.00').waitFor();
    expect(await page.getByText(/^Renews on/).count()).toBe(0);
    expect(await page.evaluate(() => sessionStorage.getItem('billingBanner'))).toBeNull();
  });
});

describe('deleting the account', () => {
  it('removes every local key of the account and signs out', async () => {
    const { auth } = await seedUser(stack, { orgs: [{ name: 'Solo Org', members: [{ user: 'alice' }] }], projects: [{ name: 'P', owner: 'alice', org: 'Solo Org' }] });
    const agentId = '33333333-3333-4333-8333-333333333333';
    const page = await stack.newPage();
    await openSection(page, auth, 'security', {
      chat_messages: { x: [] },
      local_projects: [{ projectId: 'x', agentName: 'Bot', agentId }],
      project_trust: { x: ['u'] },
      [`network_cursor:${agentId}`]: 'c1',
      [`network_inbound_applied:${agentId}`]: 'org',
    });
    await page.getByRole('button', { name: 'Delete my account…' }).click();
    await page.getByTestId('settings-section').getByText('Solo Org').waitFor();
    await page.getByText(' is deleted with its 1 project, messages, files, agents and API keys.').waitFor();
    const remove = page.getByRole('button', { name: 'Permanently delete my account' });
    expect(await remove.isDisabled()).toBe(true);
    await page.getByLabel('Enter your password to confirm').fill('wrong-password');
    await remove.click();
    await page.getByRole('alert').getByText('Password is incorrect.').waitFor();
    expect(await stack.readStorage(page, 'local_projects')).toBeDefined();

    await page.getByLabel('Enter your password to confirm').fill('password123');
    await remove.click();
    await page.waitForURL(`${stack.webUrl}/login**`);
    const keys = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('vostrel:')).sort());
    expect(keys.filter((k) => k !== 'vostrel:schema_version' && k !== 'vostrel:auth')).toEqual([]);
    expect(await stack.readStorage(page, 'auth') ?? null).toBeNull();
    expect(stack.service.model.findUserByName('alice')).toBeUndefined();
  });
});
