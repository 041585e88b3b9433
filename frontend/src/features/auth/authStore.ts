import { create } from 'zustand';
import { provideSession } from '@/lib/http';
import { useSettingsStore } from '@/features/settings';

interface AuthState {
  token: string | null;
  userId: string | null;
  username: string | null;
  setAuth: (token: string, userId: string, username: string) => void;
  clearAuth: () => void;
}

export const useAuthStore = create<AuthState>()((set) => ({
  token: null,
  userId: null,
  username: null,
  setAuth: (token, userId, username) => set({ token, userId, username }),
  clearAuth: () => set({ token: null, userId: null, username: null }),
}));


// The service client reads the session here, at the moment of each request.
provideSession(() => ({ token: useAuthStore.getState().token, baseUrl: useSettingsStore.getState().settings.apiBaseUrl }));
