import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { readWebValue, storage } from '@/platform/storage';
import { readStoredAuth } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';

/** The stored session's token, or null (also when the read fails). */
export async function storedToken(): Promise<string | null> {
  try {
    return readStoredAuth(await storage.get('auth'))?.token ?? null;
  } catch {
    return null;
  }
}

/** `storedToken` read at once, for a page's first render; this host's storage is the browser's. */
export function storedTokenNow(): string | null {
  try {
    return readStoredAuth(readWebValue('auth'))?.token ?? null;
  } catch {
    return null;
  }
}

export function pageBaseUrl(): string {
  return useSettingsStore.getState().settings.apiBaseUrl || DEFAULT_API_BASE_URL;
}

/**
 * A `redirect` query value is followed only when it is a path of this site: an absolute
 * URL, a protocol-relative "//host" or a backslash trick would send the user elsewhere.
 */
export function safeRedirect(value: string | null, fallback = '/app'): string {
  if (!value || !value.startsWith('/') || value.startsWith('//') || value.includes('\\')) return fallback;
  try {
    const url = new URL(value, window.location.origin);
    if (url.origin !== window.location.origin) return fallback;
    return url.pathname + url.search + url.hash;
  } catch {
    return fallback;
  }
}
