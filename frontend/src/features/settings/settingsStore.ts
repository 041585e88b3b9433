import { create } from 'zustand';
import { defaultSettings, type AppSettings } from '@/platform/settings';

interface SettingsState {
  settings: AppSettings;
  setSettings: (settings: AppSettings) => void;
}

export const useSettingsStore = create<SettingsState>()((set) => ({
  settings: defaultSettings(),
  setSettings: (settings) => set({ settings }),
}));

