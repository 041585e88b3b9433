// The staff moderation console on the web host, through the fake service: a staff
// member sees the open queue with the reporter's words as text and the report's status
// actions, and opens and cancels the note dialog.
import { describe, expect, it } from 'vitest';
import { seedUser, useWebStack } from './fixtures.ts';

const stack = useWebStack();

describe('the moderation console', () => {
  it("shows the open queue to staff with the reporter's words as text and the status actions", async () => {
    const { auth } = await seedUser(stack, { users: [{ username: 'rita', token: 'rita-token' }] }, { isStaff: true });
    const filed = await stack.api.post(
      '/api/reports',
      { targetType: 'user', targetId: 'someone', reason: 'spam', details: '<b>not bold</b>' },
      { token: 'rita-token' },
    );
    expect(filed.status).toBeLessThan(300);
    const page = await stack.newPage();
    await stack.storeSession(page, auth);
    await page.goto(`${stack.webUrl}/app#settings/moderation`);
    const console_ = page.getByTestId('moderation-console');
    const card = console_.getByTestId('report-card');
    await card.waitFor();
    // The reporter's words are shown as text, never as markup.
    await card.getByText('Reporter says: <b>not bold</b>').waitFor();
    await card.getByRole('button', { name: 'Dismiss' }).waitFor();
    await card.getByRole('button', { name: 'Mark actioned' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByPlaceholder('Note (optional)').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });
});
