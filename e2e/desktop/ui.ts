// Element helpers for desktop tests: find, click and type through WebDriver, and
// wait for text in the page, with deadlines generous enough for a loaded machine.
import { until, type DesktopSession } from './harness.ts';

export const SLOW_MS = 90_000;

export const xpathText = (s: string) => (s.includes("'") ? `"${s}"` : `'${s}'`);

export async function findElement(app: DesktopSession, xpath: string): Promise<string> {
  return until(
    `the element ${xpath}`,
    async () => {
      const found = await app.webdriver<Record<string, string>[]>('POST', '/elements', { using: 'xpath', value: xpath });
      return found.length > 0 ? Object.values(found[0])[0] : undefined;
    },
    SLOW_MS,
  );
}

export async function click(app: DesktopSession, xpath: string): Promise<void> {
  const id = await findElement(app, xpath);
  await app.webdriver('POST', `/element/${id}/click`, {});
}

export async function typeInto(app: DesktopSession, xpath: string, text: string): Promise<void> {
  const id = await findElement(app, xpath);
  await app.webdriver('POST', `/element/${id}/value`, { text });
}

export const bodyText = (app: DesktopSession) => app.exec<string>('return document.body ? document.body.innerText : "";');

export function waitForText(app: DesktopSession, text: string): Promise<true> {
  return until(`"${text}" on the page`, async () => ((await bodyText(app)).includes(text) ? true : undefined), SLOW_MS);
}

export const projectButton = (name: string) =>
  `//nav[@aria-label='Projects']//*[@aria-label=${xpathText(name)} or normalize-space()=${xpathText(name)}]`;

export const TAB_SIGN_IN = `//button[@role='tab' and normalize-space()='Sign In']`;

/** Signs in the way a user does: the sign-in tab, both fields, the button. */
export async function signInThroughScreen(app: DesktopSession, username: string, password: string): Promise<void> {
  await click(app, TAB_SIGN_IN);
  await typeInto(app, `//input[@autocomplete='username']`, username);
  await typeInto(app, `//input[@type='password']`, password);
  await click(app, `//button[normalize-space()='Sign in']`);
}
