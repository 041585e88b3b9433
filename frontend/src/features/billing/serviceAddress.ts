// Where a payment-provider address from the service goes. The desktop window never
// leaves the app: the system browser opens it. The web page sends itself there only
// when the address is https (or a local service on loopback).
import { openExternal } from '@/platform/bridge';
import { isDesktop } from '@/platform/host';

export const pageNavigation = {
  assign(url: string) {
    window.location.assign(url);
  },
};

export async function goToServiceAddress(url: string): Promise<void> {
  if (isDesktop) {
    await openExternal(url);
    return;
  }
  if (!isFollowableServiceUrl(url)) throw new Error('The payment page address is not a secure (https) address, so it was not opened.');
  pageNavigation.assign(url);
}

const LOOPBACK = new Set(['127.0.0.1', '[::1]', 'localhost']);

/**
 * Whether the web page may send itself to a checkout or portal address the service
 * answered: https, or plain http to this machine's loopback (a local service), and
 * nothing else, so a tampered answer cannot send the user to a look-alike page over
 * plain http or run a javascript: address.
 */
export function isFollowableServiceUrl(url: string): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  return u.protocol === 'https:' || (u.protocol === 'http:' && LOOPBACK.has(u.hostname));
}
