import { useAuthStore } from './authStore';
import { useSettingsStore } from '@/features/settings/settingsStore';

export interface SignedInContext {
  baseUrl: string;
  token: string;
}

/** The base URL and session token as they are now; null when either is missing. */
export function currentSession(): SignedInContext | null {
  const token = useAuthStore.getState().token;
  const baseUrl = useSettingsStore.getState().settings.apiBaseUrl;
  if (!token || !baseUrl) return null;
  return { baseUrl, token };
}

/** Like currentSession, but fails with "Not signed in." for callers that must not send without one. */
export function requireSession(): SignedInContext {
  const s = currentSession();
  if (!s) throw new Error('Not signed in.');
  return s;
}
