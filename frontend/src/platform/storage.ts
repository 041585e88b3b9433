import { invoke, isDesktop } from './host';
import { logger } from '@/lib/log';

const log = logger('platform');

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** The file the shell's store plugin keeps; the back end keeps `app_settings` in it too. */
export const STORE_PATH = 'vostrel.json';
/** Prefix of every key in the browser's local storage. */
export const WEB_PREFIX = 'vostrel:';

export interface Storage {
  get<T = unknown>(key: string): Promise<T | null>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  clear(): Promise<void>;
}

const desktopStorage: Storage = {
  async get<T>(key: string) {
    await invoke('plugin:store|load', { path: STORE_PATH });
    const value = await invoke<T | null | undefined>('plugin:store|get', { path: STORE_PATH, key });
    return value ?? null;
  },
  async set(key, value) {
    await invoke('plugin:store|load', { path: STORE_PATH });
    await invoke('plugin:store|set', { path: STORE_PATH, key, value: value ?? null });
    await invoke('plugin:store|save', { path: STORE_PATH });
  },
  async delete(key) {
    await invoke('plugin:store|load', { path: STORE_PATH });
    await invoke('plugin:store|delete', { path: STORE_PATH, key });
    await invoke('plugin:store|save', { path: STORE_PATH });
  },
  async clear() {
    await invoke('plugin:store|load', { path: STORE_PATH });
    await invoke('plugin:store|clear', { path: STORE_PATH });
    await invoke('plugin:store|save', { path: STORE_PATH });
  },
};

/**
 * The browser's stored value for `key`, read at once (null when absent or not JSON): for a
 * first render on the web host that must not wait a turn for it. Throws where the browser
 * refuses local storage, as `storage.get` rejects.
 */
export function readWebValue<T>(key: string): T | null {
  const text = window.localStorage.getItem(WEB_PREFIX + key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

const webStorage: Storage = {
  async get<T>(key: string) {
    return readWebValue<T>(key);
  },
  async set(key, value) {
    window.localStorage.setItem(WEB_PREFIX + key, JSON.stringify(value ?? null));
  },
  async delete(key) {
    window.localStorage.removeItem(WEB_PREFIX + key);
  },
  async clear() {
    // Collect first: removing while walking shifts the indices.
    const ours: string[] = [];
    for (let i = 0; i < window.localStorage.length; i++) {
      const k = window.localStorage.key(i);
      if (k !== null && k.startsWith(WEB_PREFIX)) ours.push(k);
    }
    for (const k of ours) window.localStorage.removeItem(k);
  },
};

const retired = new Set<string>();

/**
 * Keys that nothing writes again for the rest of this page's life (a deleted account's
 * history, registrations and trust): whatever save is still under way when they are
 * removed (a reply that finishes, a timer, the page-hide flush) then writes nothing, and
 * the removal stands. Removing a retired key still works; the page reloads right after.
 */
export function retireKeys(keys: Iterable<string>): void {
  for (const k of keys) retired.add(k);
}

function withRetiredKeys(inner: Storage): Storage {
  return {
    get: (key) => inner.get(key),
    set: (key, value) => (retired.has(key) ? Promise.resolve() : inner.set(key, value)),
    delete: (key) => inner.delete(key),
    clear: () => inner.clear(),
  };
}

/** The front end's one key-value namespace (desktop: "vostrel.json"; web: local storage). */
export const storage: Storage = withRetiredKeys(isDesktop ? desktopStorage : webStorage);

/** Session-storage helpers (both hosts, no prefix). Values are JSON; a plain text reads back as text. */
export const session = {
  get<T = unknown>(key: string): T | string | null {
    let text: string | null;
    try {
      text = window.sessionStorage.getItem(key);
    } catch {
      return null;
    }
    if (text === null) return null;
    try {
      return JSON.parse(text) as T;
    } catch {
      return text;
    }
  },
  set(key: string, value: unknown): void {
    try {
      window.sessionStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
    } catch (e) {
      log.warn('session storage unavailable:', e);
    }
  },
  remove(key: string): void {
    try {
      window.sessionStorage.removeItem(key);
    } catch {
      /* nothing stored, nothing to remove */
    }
  },
};
