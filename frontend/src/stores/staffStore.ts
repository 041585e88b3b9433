import { create } from 'zustand';

// Whether the signed-in account is staff, remembered for the token it was learnt with,
// so a replaced session never inherits the flag.
interface StaffState {
  token: string | null;
  isStaff: boolean;
  setStaff: (token: string, isStaff: boolean) => void;
}

export const useStaffStore = create<StaffState>()((set) => ({
  token: null,
  isStaff: false,
  setStaff: (token, isStaff) => set({ token, isStaff }),
}));

export function isStaffFor(token: string | null): boolean {
  const s = useStaffStore.getState();
  return token !== null && s.token === token && s.isStaff;
}
