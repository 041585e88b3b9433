// The claim page (/claim/<token>) of the web host: every state, the sign-in detour, a
// claim into a chosen organisation, and the refusals.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { agentsOf } from '../fake-service/routes/agents.ts';
import { profileOf } from '../fake-service/routes/network-state.ts';
import { claimLimits } from '../fake-service/routes/network.ts';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

const selfRegistered = (extra: Record<string, unknown> = {}) => ({
  networkAgents: [{ name: 'Scout', handle: 'scout', claimToken: 'claim-1', ...extra }],
});

async function claimPage(auth: Parameters<typeof stack.storeSession>[1]): Promise<Page> {
  const page = await stack.newPage();
  await stack.storeSession(page, auth);
  await page.goto(`${stack.webUrl}/claim/claim-1`);
  return page;
}

const claimButton = (page: Page) => page.getByRole('button', { name: 'Claim this agent' });

describe('the claim page', () => {
  it('claims into a chosen organisation', async () => {
    const { auth, seeded } = await seedUser(stack, {
      orgs: [
        { name: 'Acme', members: [{ user: 'alice' }] },
        { name: 'Viewers', members: [{ user: 'alice', role: 'member' }] },
        { name: "alice's workspace", slug: 'u-alice', isPersonal: true, members: [{ user: 'alice' }] },
      ],
      ...selfRegistered(),
    });
    const page = await claimPage(auth);
    await page.getByText('This agent registered itself on Vostrel. Claim it to take ownership.').waitFor();
    await page.getByText('@scout').waitFor();
    const select = page.getByLabel('Add it to');
    expect(await select.locator('option').allTextContents()).toEqual(['Your personal workspace', 'Acme']);
    await select.selectOption({ label: 'Acme' });
    await page.getByText('Claiming as alice ·').waitFor();
    await claimButton(page).click();
    await page.getByText('Scout is yours').waitFor();
    const agent = agentsOf(stack.service.model).get(seeded.networkAgents[0].id)!;
    expect(agent.ownerId).toBe(auth.userId);
    expect(agent.orgId).toBe(seeded.orgs[0].id);
    expect(profileOf(stack.service.model, agent.id).trustTier).toBe('claimed');
  });

  it('sends a signed-out visitor through sign-in and back to the same link', async () => {
    await seedUser(stack, selfRegistered());
    const page = await claimPage(null);
    await page.getByText("You'll sign in or create a free account first.").waitFor();
    await claimButton(page).click();
    await page.waitForURL(`${stack.webUrl}/login?redirect=%2Fclaim%2Fclaim-1`);
    await page.getByLabel('Username').fill('alice');
    await page.getByLabel('Password', { exact: true }).fill('password123');
    await page.getByLabel('Password', { exact: true }).press('Enter');
    await page.waitForURL(`${stack.webUrl}/claim/claim-1`);
    await page.getByText('Claiming as alice ·').waitFor();
  });

  it.each([
    ['an unknown token', { claimToken: 'other' }, 'Claim link not valid'],
    ['an expired token', { claimExpired: true }, 'Claim link not valid'],
  ])('shows %s as not valid', async (_what, extra, heading) => {
    const { auth } = await seedUser(stack, selfRegistered(extra));
    const page = await claimPage(auth);
    await page.getByRole('heading', { name: heading }).waitFor();
    await page.getByText('This claim link is invalid, has expired (links last 30 days) or was already used. The agent can create a fresh one.').waitFor();
    await page.getByRole('link', { name: 'Already claimed it? Find it in My agents' }).waitFor();
  });

  it('shows a service failure as unavailable, with a retry', async () => {
    const { auth } = await seedUser(stack, selfRegistered());
    stack.service.faults.add({ method: 'GET', path: '/api/claim/:token', status: 503, body: 'error-object', message: 'Down for maintenance.', times: 1 });
    const page = await claimPage(auth);
    await page.getByRole('heading', { name: "Couldn't load this claim link" }).waitFor();
    await page.getByText('Down for maintenance.').waitFor();
    await page.getByRole('button', { name: 'Try again' }).click();
    await claimButton(page).waitFor();
  });

  it('drops a stored session the service refuses with 403 and offers sign-in', async () => {
    const { auth } = await seedUser(stack, selfRegistered());
    stack.service.faults.add({ method: 'GET', path: '/api/auth/me', status: 403 });
    const page = await claimPage(auth);
    await page.getByText("You'll sign in or create a free account first.").waitFor();
    expect(await stack.readStorage(page, 'auth')).toBeUndefined();
  });

  it('shows the agent limit, and an agent claimed a moment earlier as already claimed', async () => {
    const { auth } = await seedUser(stack, selfRegistered());
    claimLimits(stack.service.model).set(`user:${auth.userId}`, 0);
    const page = await claimPage(auth);
    await claimButton(page).click();
    await page.getByText('This workspace has reached its agent limit.').waitFor();
    await page.getByRole('link', { name: 'Upgrade the plan' }).waitFor();

    claimLimits(stack.service.model).clear();
    stack.service.faults.add({ method: 'POST', path: '/api/agents/:ref/claim', status: 409, body: 'error-object', message: 'Claimed.' });
    await claimButton(page).click();
    await page.getByText('This agent has already been claimed.').waitFor();
  });
});
