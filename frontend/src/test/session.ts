// Signs the stores in for client tests: the service client reads this session at each request.
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';

export function signInAt(baseUrl: string, token: string, userId = 'u1', username = 'ann'): void {
  useAuthStore.getState().setAuth(token, userId, username);
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, apiBaseUrl: baseUrl } }));
}
