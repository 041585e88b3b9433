// The billing section's rules: plan names and order, the action word a card offers,
// the seat field, money and date formats, the notice left by a resumed checkout, the
// payment-failed wording, and which service addresses the page may follow.

export interface BillingPlan {
  id: string;
  name: string;
  price: string;
  priceAmount?: number;
  period: string;
  features: string[];
  perSeat: boolean;
  recommended: boolean;
}

export const MIN_SEATS = 1;
export const MAX_SEATS = 1000;

/** A plan's name on its card: without a leading "Vostrel" and the space after it. */
export const planDisplayName = (name: string): string => name.replace(/^vostrel\s+/i, '');

export const byPrice = <T extends { priceAmount?: number }>(plans: readonly T[]): T[] =>
  [...plans].sort((a, b) => (a.priceAmount ?? 0) - (b.priceAmount ?? 0));

export function currentPrice(plans: readonly BillingPlan[], planId: string): number {
  return plans.find((p) => p.id === planId)?.priceAmount ?? 0;
}

export type PlanAction = 'Upgrade' | 'Downgrade' | 'Switch';

export function planAction(priceAmount: number | undefined, current: number): PlanAction {
  const price = priceAmount ?? 0;
  if (price > current) return 'Upgrade';
  if (price < current) return 'Downgrade';
  return 'Switch';
}

/** What the seat field stores for what was typed: a whole number from 1 to 1000. */
export function clampSeats(typed: string | number): number {
  const n = typeof typed === 'number' ? typed : Number.parseFloat(typed);
  if (!Number.isFinite(n)) return MIN_SEATS;
  return Math.min(MAX_SEATS, Math.max(MIN_SEATS, Math.floor(n)));
}

/**
 * A price and its period as one phrase: "$29/seat/mo" when the period is a rate, "$0 forever"
 * when it is a word, which would otherwise run into the price.
 */
export const priceWithPeriod = (price: string, period: string): string => (period === '' || period.startsWith('/') ? price + period : `${price} ${period}`);

/** "= $87/mo" for 3 seats at 2,900 cents. */
export const seatTotal = (priceAmount: number, seats: number): string => `= $${((priceAmount / 100) * seats).toFixed(0)}/mo`;

/** "$12.34" for dollars, else "EUR 12.34". */
export function invoiceAmount(amount: number, currency: string): string {
  const value = (amount / 100).toFixed(2);
  return currency.toLowerCase() === 'usd' ? `$${value}` : `${currency.toUpperCase()} ${value}`;
}

export const invoiceDate = (unixSeconds: number): string =>
  new Date(unixSeconds * 1000).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

export const localDate = (unixSeconds: number, locale?: string): string =>
  new Date(unixSeconds * 1000).toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });

export type BillingNotice = { kind: 'already-on-plan'; plan: string } | { kind: 'switch-needed'; currentPlan: string; requestedPlan: string };

/** The stored notice, or null when it is absent or not one of the two kinds. */
export function readNotice(raw: string | null): BillingNotice | null {
  if (raw === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null) return null;
  const n = v as Record<string, unknown>;
  if (n.kind === 'already-on-plan' && typeof n.plan === 'string') return { kind: n.kind, plan: n.plan };
  if (n.kind === 'switch-needed' && typeof n.currentPlan === 'string' && typeof n.requestedPlan === 'string') {
    return { kind: n.kind, currentPlan: n.currentPlan, requestedPlan: n.requestedPlan };
  }
  return null;
}

export function paymentFailedText(state: string, currentPlanName: string): string {
  if (state === 'past_due') {
    return `We couldn’t charge your card. Stripe will retry automatically, and you keep ${currentPlanName} while it does — update your payment method to avoid dropping to the free plan.`;
  }
  return 'Your last payment didn’t go through, so this organization is on the free plan’s limits. Update your card and pay the open invoice to restore your plan.';
}

/** The subscription line under the current plan: the cancellation wins over the renewal. */
export function subscriptionLine(
  sub: { cancelAt?: number | null; currentPeriodEnd?: number | null } | null,
  paymentFailed: boolean,
  locale?: string,
): { text: string; tone: 'warning' | 'plain' } | null {
  if (!sub) return null;
  if (typeof sub.cancelAt === 'number') return { text: `Cancels on ${localDate(sub.cancelAt, locale)}. You keep this plan until then.`, tone: 'warning' };
  if (typeof sub.currentPeriodEnd === 'number' && !paymentFailed) return { text: `Renews on ${localDate(sub.currentPeriodEnd, locale)}`, tone: 'plain' };
  return null;
}

export { isFollowableServiceUrl } from './serviceAddress';
