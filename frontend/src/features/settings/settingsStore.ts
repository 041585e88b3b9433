import { create } from 'zustand';
import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { defaultSettings, type AppSettings } from '@/platform/settings';

interface SettingsState {
  settings: AppSettings;
  setSettings: (settings: AppSettings) => void;
}

export const useSettingsStore = create<SettingsState>()((set) => ({
  settings: defaultSettings(),
  setSettings: (settings) => set({ settings }),
}));

/** The service a page without a session talks to: the configured address, else the deployment's. */
export function pageBaseUrl(): string {
  return useSettingsStore.getState().settings.apiBaseUrl || DEFAULT_API_BASE_URL;
}
