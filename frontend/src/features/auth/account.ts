import { send, service, toApiError, type ServiceResponse } from '@/lib/http';
import { TERMS_VERSION } from './plans';
import { saveBytes } from '@/lib/saveBytes';

export interface Account {
  userId: string;
  username: string;
  isStaff?: boolean;
  terms?: { accepted?: boolean; [k: string]: unknown };
  [field: string]: unknown;
}

export interface AccountDeletionTerms {
  confirmWith: 'password' | 'username';
  [field: string]: unknown;
}

/** The account behind a stored token before it becomes the session: the answer, to branch on its status. */
export const fetchAccountWith = (baseUrl: string, token: string): Promise<ServiceResponse> => send(baseUrl, '/api/auth/me', { token });

async function call(method: string, p: string, fallback: string, body?: unknown) {
  const res = await service.send(p, { method, body });
  if (!res.ok) throw toApiError(res, fallback);
  return res;
}

export async function loadAccount(): Promise<Account> {
  const res = await call('GET', '/api/auth/me', 'Could not load your account.');
  if (typeof res.json !== 'object' || res.json === null) throw new Error('Could not load your account.');
  return res.json as Account;
}

export async function acceptTerms(): Promise<void> {
  await call('POST', '/api/me/accept-terms', 'Could not record your acceptance.', {
    acceptTerms: true,
    termsVersion: TERMS_VERSION,
  });
}

export async function exportData(username: string | null): Promise<void> {
  const res = await service.send('/api/me/export');
  if (!res.ok) {
    if (res.status === 429) throw toApiError(res, 'You have exported your data several times today. Please try again tomorrow.');
    throw toApiError(res, 'Could not export your data.');
  }
  saveBytes(new Blob([res.text], { type: 'application/json' }), exportFileName(username, new Date()));
}

export function exportFileName(username: string | null, now: Date): string {
  const name = (username || 'account').replace(/[^A-Za-z0-9_-]/g, '_');
  return `vostrel-export-${name}-${now.toISOString().slice(0, 10)}.json`;
}

export async function loadAccountDeletionTerms(): Promise<AccountDeletionTerms> {
  const res = await call('GET', '/api/me/account-deletion', 'Could not check what deleting your account involves.');
  const data = (res.json as { data?: unknown } | undefined)?.data;
  if (typeof data !== 'object' || data === null) throw new Error('Could not check what deleting your account involves.');
  return data as AccountDeletionTerms;
}

export async function deleteAccount(body: { password: string } | { confirm: string }): Promise<void> {
  await call('DELETE', '/api/me', 'Could not delete your account.', body);
}

/** Ends every session of the account at the service; a 401 means there was none left. */
export async function revokeAllSessions(): Promise<void> {
  const res = await service.send('/api/auth/sessions', { method: 'DELETE' });
  if (!res.ok && res.status !== 401) throw toApiError(res, 'Could not sign out everywhere.');
}
