import { create } from 'zustand';

export type StartState = 'loading' | 'checkout' | 'login' | 'app';

interface StartStateStore {
  state: StartState;
  loadError: string | null;
  setState: (state: StartState) => void;
  setLoadError: (text: string | null) => void;
}

export const useStartState = create<StartStateStore>()((set) => ({
  state: 'loading',
  loadError: null,
  setState: (state) => set({ state }),
  setLoadError: (loadError) => set({ loadError }),
}));
