import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { send, serviceErrorOf, unwrap } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import { saveSettings } from '@/platform/settings';
import { session, storage } from '@/platform/storage';
import { useAuthStore } from './authStore';
import { useSettingsStore } from '@/features/settings';
import { PENDING_CHECKOUT_KEY } from './storedSession';
import { isObject } from '@/lib/json';

export interface SignedIn {
  token: string;
  userId: string;
  username: string;
}

/** The base URL the sign-in paths use. */
export function signInBaseUrl(): string {
  return useSettingsStore.getState().settings.apiBaseUrl || DEFAULT_API_BASE_URL;
}

/** The outcome of one sign-in request, already worded for the screen's error line. */
export type AuthResult<T> = { ok: true; value: T } | { ok: false; error: string };

/**
 * Sends one sign-in screen request. A refusal shows the service's text or the fallback;
 * no answer, or an answer that is not JSON, shows "Network error: ...".
 */
export async function authRequest(
  baseUrl: string,
  p: string,
  opts: { method?: string; body?: unknown; token?: string; refusedText?: string },
  refusedFallback: string,
): Promise<AuthResult<unknown>> {
  try {
    const res = await send(baseUrl, p, { method: opts.method ?? 'POST', body: opts.body, token: opts.token });
    if (!res.ok) return { ok: false, error: opts.refusedText ?? (serviceErrorOf(res.json).message || refusedFallback) };
    if (res.json === undefined && res.text !== '') {
      return { ok: false, error: `Network error: the service's answer is not JSON (HTTP ${res.status})` };
    }
    return { ok: true, value: unwrap(res.json) };
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

export function readSignedIn(v: unknown): SignedIn | null {
  if (!isObject(v)) return null;
  const { token, userId, username } = v;
  if (typeof token !== 'string' || token === '' || typeof userId !== 'string' || typeof username !== 'string') return null;
  return { token, userId, username };
}

export const PASTED_TOKEN_REFUSED = 'Invalid token. Make sure you copied the full token from the browser.';

/** Checks a token pasted from the browser page; a refusal always reads the fixed text. */
export async function verifyPastedToken(baseUrl: string, token: string): Promise<AuthResult<SignedIn>> {
  const r = await authRequest(baseUrl, '/api/auth/me', { method: 'GET', token, refusedText: PASTED_TOKEN_REFUSED }, PASTED_TOKEN_REFUSED);
  if (!r.ok) return r;
  const signedIn = readSignedIn({ ...(isObject(r.value) ? r.value : {}), token });
  return signedIn ? { ok: true, value: signedIn } : { ok: false, error: PASTED_TOKEN_REFUSED };
}

/**
 * Puts a new session in place: settings, then the stored session and the store, then the
 * pending checkout. The session is stored only once the settings are saved, so a failed
 * step leaves nobody signed in (and the next start at the sign-in screen).
 */
export async function completeSignIn(s: SignedIn, baseUrl: string, pendingPlanId?: string | null): Promise<void> {
  const before = useSettingsStore.getState().settings;
  const settings = { ...before, apiBaseUrl: baseUrl };
  useSettingsStore.getState().setSettings(settings);
  try {
    await saveSettings(settings);
    await storage.set('auth', { token: s.token, userId: s.userId, username: s.username });
  } catch (e) {
    useSettingsStore.getState().setSettings(before);
    throw e;
  }
  useAuthStore.getState().setAuth(s.token, s.userId, s.username);
  if (pendingPlanId) session.set(PENDING_CHECKOUT_KEY, pendingPlanId);
}
