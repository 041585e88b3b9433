// Copying in chromium when the clipboard refuses the write: the fallback copies inside
// a modal dialog (whose focus trap keeps focus in it), and a button says "Copied!" only
// after a copy that worked.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useWebStack } from './fixtures.ts';

const stack = useWebStack();

/** A signed-in page whose clipboard writes are refused; `copy` commands can be made to fail too. */
async function refusingClipboard(): Promise<Page> {
  const page = await stack.newPage();
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.webUrl });
  await page.addInitScript(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    const exec = document.execCommand.bind(document);
    document.execCommand = (command: string, ...rest: unknown[]) =>
      (window as { __copyFails?: boolean }).__copyFails ? false : exec(command, ...(rest as [boolean, string]));
  });
  const seeded: any = stack.service.seed({ users: [{ username: 'newbie' }] });
  const [user] = seeded.users;
  await stack.storeSession(page, { token: user.token, userId: user.id, username: 'newbie' });
  await page.goto(`${stack.webUrl}/app`);
  await page.getByRole('button', { name: 'Create a project' }).click();
  await page.getByPlaceholder('e.g. My App').fill('Launch');
  await page.getByRole('button', { name: 'Create project' }).click();
  return page;
}

const clipboardText = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

describe('copying when the clipboard refuses', () => {
  it('copies a command from inside the connect-an-agent dialog through the fallback', async () => {
    const page = await refusingClipboard();
    const dialog = page.getByRole('dialog', { name: 'Connect an agent to Launch' });
    const block = dialog.locator('div', { has: page.locator('pre', { hasText: /^npx @vostrel\/sdk / }) }).last();
    const command = await block.locator('pre').textContent();
    const copy = block.getByRole('button', { name: 'Copy' });
    await copy.click();
    await block.getByRole('button', { name: 'Copied!' }).waitFor();
    expect(command).toMatch(/^npx @vostrel\/sdk --username newbie /);
    expect(await clipboardText(page)).toBe(command);
    // The dialog keeps focus, on the pressed button.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Copied!');
  });

  it('keeps saying "Copy" when the copy command fails too', async () => {
    const page = await refusingClipboard();
    const dialog = page.getByRole('dialog', { name: 'Connect an agent to Launch' });
    await page.evaluate(() => {
      (window as { __copyFails?: boolean }).__copyFails = true;
    });
    const copy = dialog.getByRole('button', { name: 'Copy' }).first();
    await copy.click();
    // The refused write and the failed command have run once this round trip returns.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(await copy.textContent()).toBe('Copy');
    expect(await dialog.getByRole('button', { name: 'Copied!' }).count()).toBe(0);
  });
});
