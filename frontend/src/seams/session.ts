// What a feature may ask of the signed-in session: signing out (here or everywhere) and
// taking a new token after a password change. Doing it touches every feature's stores,
// so the application provides it (src/app/session.ts registers it when the signed-in code
// loads) and a screen that offers it calls these, never the application itself.
import { SlotTable } from '@/lib/slots';

export interface SignOutOptions {
  /** False when the account is gone: its pending chat history must not be written back. */
  flushHistory?: boolean;
}

export interface SessionActions {
  signOut: (options?: SignOutOptions) => Promise<void>;
  signOutEverywhere: () => Promise<void>;
  replaceToken: (token: string) => Promise<void>;
}

const actions: Partial<SessionActions> = {};
const actionTable = new SlotTable<SessionActions>('session action', actions);

export function registerSessionActions(provided: Partial<SessionActions>): void {
  actionTable.fill(provided);
}

function provided<K extends keyof SessionActions>(name: K): SessionActions[K] {
  const action = actions[name];
  // Every screen that offers these is part of the signed-in code, which registers them first.
  if (!action) throw new Error(`session action "${name}" is not registered`);
  return action;
}

export const signOut = (options?: SignOutOptions): Promise<void> => provided('signOut')(options);
export const signOutEverywhere = (): Promise<void> => provided('signOutEverywhere')();
export const replaceToken = (token: string): Promise<void> => provided('replaceToken')(token);
