// The billing section's requests: the organisation's subscription and invoices, and
// the payment provider's checkout and portal addresses.
import { service, toApiError } from '@/lib/http';
import { isObject } from '@/lib/json';

export interface SubscriptionState {
  subscription: { cancelAt?: number | null; currentPeriodEnd?: number | null } | null;
  /** The billing status of a failed payment, or null. */
  paymentState: string | null;
}

export interface Invoice {
  id: string;
  number: string | null;
  date: number;
  currency: string;
  amount: number;
  status: string;
  pdfUrl: string | null;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A refused answer gives no subscription and no payment state. */
export async function fetchSubscription(orgId: string): Promise<SubscriptionState> {
  const res = await service.send(`/api/billing/subscription?${new URLSearchParams({ orgId })}`);
  if (!res.ok || !isObject(res.json)) return { subscription: null, paymentState: null };
  const sub = isObject(res.json.subscription) ? res.json.subscription : null;
  return {
    subscription: sub ? { cancelAt: num(sub.cancelAt), currentPeriodEnd: num(sub.currentPeriodEnd) } : null,
    paymentState: res.json.paymentFailed === true ? (typeof res.json.billingStatus === 'string' ? res.json.billingStatus : 'past_due') : null,
  };
}

/** The answer is read whatever its status: a refusal has no `invoices` and shows none. */
export async function fetchInvoices(orgId: string): Promise<Invoice[]> {
  const res = await service.send(`/api/billing/invoices?${new URLSearchParams({ orgId })}`);
  const list = isObject(res.json) && Array.isArray(res.json.invoices) ? res.json.invoices : [];
  return list.filter(isObject).map((i) => ({
    id: String(i.id ?? ''),
    number: typeof i.number === 'string' ? i.number : null,
    date: num(i.date) ?? 0,
    currency: typeof i.currency === 'string' ? i.currency : 'usd',
    amount: num(i.amount) ?? 0,
    status: String(i.status ?? ''),
    pdfUrl: typeof i.pdfUrl === 'string' && i.pdfUrl !== '' ? i.pdfUrl : null,
  }));
}

async function providerUrl(p: string, body: unknown): Promise<string> {
  const res = await service.send(p, { method: 'POST', body });
  if (!res.ok) throw toApiError(res);
  const url = isObject(res.json) ? res.json.url : undefined;
  if (typeof url !== 'string' || url === '') throw new Error('The payment provider gave no address.');
  return url;
}

export const createCheckout = (orgId: string, plan: string, quantity: number) => providerUrl('/api/billing/checkout', { orgId, plan, quantity });
export const createPortal = (orgId: string) => providerUrl('/api/billing/portal', { orgId });
