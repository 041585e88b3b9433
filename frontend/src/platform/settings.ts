import { DEFAULT_API_BASE_URL } from './config';
import { invoke, isDesktop } from './host';
import { storage } from './storage';
import { isObject, textOrNull } from '@/lib/json';

/** The settings record, the same shape on both sides of the command boundary. */
export interface AppSettings {
  anthropicApiKey: string | null;
  openaiApiKey: string | null;
  googleApiKey: string | null;
  machineName: string;
  apiBaseUrl: string;
}

export { DEFAULT_API_BASE_URL };

export function defaultSettings(): AppSettings {
  return {
    anthropicApiKey: null,
    openaiApiKey: null,
    googleApiKey: null,
    machineName: '',
    apiBaseUrl: DEFAULT_API_BASE_URL,
  };
}

const KEY_FIELDS = ['anthropicApiKey', 'openaiApiKey', 'googleApiKey'] as const;


/**
 * Lays a stored (possibly partial or malformed) record over the defaults, keeping only
 * members of the right type, so a damaged file never reaches the screens.
 */
export function coerceSettings(raw: unknown, base: AppSettings = defaultSettings()): AppSettings {
  if (!isObject(raw)) return { ...base };
  const out: AppSettings = { ...base };
  for (const k of KEY_FIELDS) if (k in raw) out[k] = textOrNull(raw[k]);
  if (typeof raw.machineName === 'string') out.machineName = raw.machineName;
  if (typeof raw.apiBaseUrl === 'string') out.apiBaseUrl = raw.apiBaseUrl;
  return out;
}

export async function loadSettings(): Promise<AppSettings> {
  if (isDesktop) {
    return coerceSettings(await invoke('get_settings'));
  }
  const stored = await storage.get('app_settings');
  // The web client always talks to its own deployment's service.
  return { ...coerceSettings(stored), apiBaseUrl: DEFAULT_API_BASE_URL };
}

export async function saveSettings(settings: AppSettings): Promise<void> {
  if (!isDesktop) {
    await storage.set('app_settings', settings);
    return;
  }
  await invoke('save_settings', { settings });
  // The back end moves keys into the credential store and writes the record without
  // them; rewrite it with our other fields but never put back a key it left out.
  const written = await storage.get<Record<string, unknown>>('app_settings');
  const copy = isObject(written) ? written : {};
  const record: AppSettings = { ...settings };
  for (const k of KEY_FIELDS) record[k] = textOrNull(copy[k]);
  await storage.set('app_settings', record);
}
