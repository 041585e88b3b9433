// The security section's own requests: the account's e-mail address, changing it,
// and changing the password. Each reads the session when it is sent and fails with
// "Not signed in." without one.
import { service, toApiError } from '@/lib/http';
import { isObject } from '@/lib/json';

/** The address on the account, read from the answer whatever its status; null when none. */
export async function fetchEmail(): Promise<string | null> {
  const res = await service.send('/api/auth/me');
  return isObject(res.json) && typeof res.json.email === 'string' ? res.json.email : null;
}

/** Sets the address; resolves to the one now on the account. */
export async function updateEmail(email: string): Promise<string> {
  const res = await service.send('/api/auth/update-email', { method: 'POST', body: { email } });
  if (!res.ok) throw toApiError(res, 'Failed to update email.');
  return isObject(res.json) && typeof res.json.email === 'string' ? res.json.email : email;
}

/** Changes the password; resolves to the new session token when the service issued one. */
export async function changePassword(currentPassword: string, newPassword: string): Promise<string | null> {
  const res = await service.send('/api/auth/change-password', { method: 'POST', body: { currentPassword, newPassword } });
  if (!res.ok) throw toApiError(res, 'Failed to change password.');
  return isObject(res.json) && typeof res.json.token === 'string' ? res.json.token : null;
}
