import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { send, serviceErrorOf, unwrap } from '@/lib/http';
import { errorText } from '@/lib/errorText';
import { saveSettings } from '@/platform/settings';
import { session, storage } from '@/platform/storage';
import { useAuthStore } from './authStore';
import { useSettingsStore } from '@/features/settings';
import { PENDING_CHECKOUT_KEY } from '@/app/boot';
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
  opts: { method?: string; body?: unknown; token?: string },
  refusedFallback: string,
): Promise<AuthResult<unknown>> {
  try {
    const res = await send(baseUrl, p, { method: opts.method ?? 'POST', body: opts.body, token: opts.token });
    if (!res.ok) return { ok: false, error: serviceErrorOf(res.json).message || refusedFallback };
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

/** Puts a new session in place: store, namespace, settings, pending checkout. */
export async function completeSignIn(s: SignedIn, baseUrl: string, pendingPlanId?: string | null): Promise<void> {
  useAuthStore.getState().setAuth(s.token, s.userId, s.username);
  await storage.set('auth', { token: s.token, userId: s.userId, username: s.username });
  const settings = { ...useSettingsStore.getState().settings, apiBaseUrl: baseUrl };
  useSettingsStore.getState().setSettings(settings);
  await saveSettings(settings);
  if (pendingPlanId) session.set(PENDING_CHECKOUT_KEY, pendingPlanId);
}
