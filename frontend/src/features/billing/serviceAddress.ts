// Where a payment-provider address from the service goes. The desktop window never
// leaves the app: the system browser opens it. The web page sends itself there only
// when the address is https (or a local service on loopback).
import { openExternal } from '@/platform/bridge';
import { isDesktop } from '@/platform/host';
import { isFollowableServiceUrl } from './rules';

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
