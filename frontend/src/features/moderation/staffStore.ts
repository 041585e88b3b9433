import { useEffect } from 'react';
import { create } from 'zustand';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { send } from '@/lib/http';
import { isObject } from '@/lib/json';

// Whether the signed-in account is staff, remembered for the token it was learnt with,
// so a replaced session never inherits the flag.
interface StaffState {
  loadedFor: string | null;
  isStaff: boolean;
  setStaff: (token: string, isStaff: boolean) => void;
}

export const useStaffStore = create<StaffState>()((set) => ({
  loadedFor: null,
  isStaff: false,
  setStaff: (token, isStaff) => set({ loadedFor: token, isStaff }),
}));


export function isStaffFor(token: string | null): boolean {
  const s = useStaffStore.getState();
  return token !== null && s.loadedFor === token && s.isStaff;
}

const underWay = new Set<string>();

/** Learns the flag once per token; a network failure sets nothing, so a later call tries again. */
export async function loadStaffFlag(baseUrl: string, token: string): Promise<void> {
  if (useStaffStore.getState().loadedFor === token || underWay.has(token)) return;
  underWay.add(token);
  try {
    const res = await send(baseUrl, '/api/auth/me', { token });
    const body = isObject(res.json) && isObject(res.json.data) ? res.json.data : res.json;
    useStaffStore.getState().setStaff(token, res.ok && isObject(body) && body.isStaff === true);
  } catch {
    /* no answer: try again on the next call */
  } finally {
    underWay.delete(token);
  }
}

/** The flag for the signed-in session, learnt from the service the first time it is asked for. */
export function useStaffFlag(): boolean {
  const token = useAuthStore((s) => s.token);
  const baseUrl = useSettingsStore((s) => s.settings.apiBaseUrl);
  useEffect(() => {
    if (token && baseUrl) void loadStaffFlag(baseUrl, token);
  }, [token, baseUrl]);
  return useStaffStore((s) => token !== null && s.loadedFor === token && s.isStaff);
}
