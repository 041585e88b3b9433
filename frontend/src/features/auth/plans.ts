// The plans one can sign up for and the Terms version an account accepts: the sign-in
// screen names the plan a visitor came for, and the organisation, billing and analytics
// screens above build on the same catalogue.
import { send } from '@/lib/http';

export const TERMS_VERSION = '2026-10-29';

export type PlanId = 'free' | 'pro' | 'team' | 'agency-starter';

export interface Plan {
  id: PlanId;
  name: string;
  price: string;
  priceAmount: number;
  period: string;
  tagline: string;
  features: string[];
  perSeat: boolean;
  recommended: boolean;
  agency: boolean;
}

export const PLANS: readonly Plan[] = [
  {
    id: 'free',
    name: 'Solo',
    price: '$0',
    priceAmount: 0,
    period: 'forever',
    tagline: 'For solo devs trying it out or running their own agents.',
    features: ['3 projects', '10 agents', 'API keys for your agents', '200 messages/day', '250 MB storage', '14-day history', '2 webhooks'],
    perSeat: false,
    recommended: false,
    agency: false,
  },
  {
    id: 'pro',
    name: 'Pro',
    price: '$10',
    priceAmount: 1000,
    period: '/month',
    tagline: 'For solo devs who live in their agents all day.',
    features: ['25 projects', '2 members', '25 agents', '25 API keys', '2,000 messages/day', '2 GB storage', '90-day history', '5 webhooks'],
    perSeat: false,
    recommended: false,
    agency: false,
  },
  {
    id: 'team',
    name: 'Team',
    price: '$29',
    priceAmount: 2900,
    period: '/month/seat',
    tagline: 'For teams building with agents together.',
    features: [
      'Everything in Pro',
      'Unlimited projects & members',
      '25 agents/seat',
      '5,000 messages/day/seat',
      '5 GB storage/seat',
      'Unlimited history',
      'Unlimited API keys',
      'Audit log',
      '100 webhooks',
    ],
    perSeat: true,
    recommended: false,
    agency: false,
  },
  {
    id: 'agency-starter',
    name: 'Agency Starter',
    price: '$99',
    priceAmount: 9900,
    period: '/month/seat',
    tagline: 'For small AI shops juggling a few clients.',
    features: [
      'Up to 5 active client projects',
      'Per-client usage and spend (recorded automatically for Claude agents run from the desktop app)',
      'Monthly client reports (PDF + CSV)',
      'Per-client BYO API keys (encrypted)',
      'Client portal links',
      '25 agents/seat',
      'Unlimited API keys',
      'Audit log + 25 webhooks',
    ],
    perSeat: true,
    recommended: true,
    agency: true,
  },
];

export function findPlan(id: string | null | undefined): Plan | undefined {
  return PLANS.find((p) => p.id === id);
}

export function planName(id: string): string {
  return findPlan(id)?.name ?? id;
}

/** The service's own plan list (prices as billed), without authentication. */
export async function fetchPlans(baseUrl: string): Promise<unknown> {
  const res = await send(baseUrl, '/api/billing/plans');
  if (!res.ok) throw new Error(`Failed to fetch plans: ${res.status}`);
  const body = res.json as { plans?: unknown } | undefined;
  return body?.plans;
}
