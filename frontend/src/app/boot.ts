// The start sequence: the stored schema, the settings record and the stored session, then
// the sign-in screen or the signed-in application. Everything past a session (every
// feature, the shell, the session's own half of the sequence in ./session) is code of its
// own, loaded only once a session exists: a signed-out start, the sign-in screen and its
// page process carry none of it.
import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { loadSettings, saveSettings, coerceSettings, type AppSettings } from '@/platform/settings';
import { storage } from '@/platform/storage';
import { readStoredAuth } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useStartState } from './startState';
import { preloadable } from '@/ui/preloadable';
import { isObject } from '@/lib/json';
import { logger } from '@/lib/log';

const log = logger('App');

/** The signed-in application's root; its code comes with ./signedIn. */
export const SignedInApp = preloadable(() => import('./signedIn'), (m) => m.SignedInApp);

export const SCHEMA_VERSION = 2;

/** Before anything is read: a namespace written by an older schema is cleared as a whole. */
export async function migrateSchema(): Promise<void> {
  const version = await storage.get('schema_version');
  if (typeof version === 'number' && version >= SCHEMA_VERSION) return;
  // Present but older, or not even a number: nothing in it can be trusted to have our shape.
  if (version !== null) await storage.clear();
  await storage.set('schema_version', SCHEMA_VERSION);
}

/** Before the session is checked: the settings record, with the base URL recovered from older stored forms. */
async function restoreSettings(): Promise<void> {
  const loaded = await loadSettings();
  if (loaded.apiBaseUrl) {
    useSettingsStore.getState().setSettings(loaded);
    return;
  }
  const stored = await storage.get('app_settings');
  let record: AppSettings;
  if (isObject(stored) && typeof stored.apiBaseUrl === 'string' && stored.apiBaseUrl !== '') {
    record = {
      ...coerceSettings(stored),
      anthropicApiKey: loaded.anthropicApiKey,
      openaiApiKey: loaded.openaiApiKey,
      googleApiKey: loaded.googleApiKey,
    };
  } else {
    const older = await storage.get('api_base_url');
    record = { ...loaded, apiBaseUrl: typeof older === 'string' && older !== '' ? older : DEFAULT_API_BASE_URL };
  }
  useSettingsStore.getState().setSettings(record);
  await saveSettings(record);
}

/**
 * The signed-in code, with the application it draws. When it cannot be had, the root is
 * shown all the same: drawing it asks for the code again, and the root's error boundary
 * reports the failed load instead of a sign-in screen that could not lead anywhere.
 */
async function signedInCode(): Promise<typeof import('./signedIn') | null> {
  try {
    await SignedInApp.preload();
    return await import('./signedIn');
  } catch (e) {
    log.error('loading the application failed:', e);
    useStartState.getState().setState('app');
    return null;
  }
}

/** The start sequence, once when the application root mounts. */
export async function startApp(): Promise<void> {
  const start = useStartState.getState();
  try {
    await migrateSchema();
    const stored = readStoredAuth(await storage.get('auth'));
    if (!stored) {
      // Signing in saves the settings record, so it must start from the stored one:
      // from the defaults it would wipe the provider keys and the machine name.
      await restoreSettings().catch((e: unknown) => log.error('loading settings failed:', e));
      start.setState('login');
      return;
    }
    // The signed-in code loads while the settings are read.
    const code = signedInCode();
    await restoreSettings();
    await (await code)?.resumeSession(stored);
  } catch (e) {
    console.error('Boot error:', e);
    start.setState('login');
  }
}

/** Called by the sign-in screen once the new session is in the auth store. */
export async function afterSignIn(): Promise<void> {
  await (await signedInCode())?.afterSignIn();
}
