// The session as the host stores it, and the checkout plan that waits for a sign-in. Kept
// apart from the start sequence so the sign-in pages read them without loading it.
import { isObject } from '@/lib/json';

/** The session-storage key of a plan to check out once the user is signed in. */
export const PENDING_CHECKOUT_KEY = 'pendingCheckoutPlan';

export interface StoredAuth {
  token: string;
  userId: string | null;
  username: string | null;
}

/** The stored session when it has a usable token; anything else counts as signed out. */
export function readStoredAuth(raw: unknown): StoredAuth | null {
  if (!isObject(raw) || typeof raw.token !== 'string' || raw.token === '') return null;
  return {
    token: raw.token,
    userId: typeof raw.userId === 'string' ? raw.userId : null,
    username: typeof raw.username === 'string' ? raw.username : null,
  };
}
