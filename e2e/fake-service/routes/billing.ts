// Billing: the public plan list, checkout sessions, the billing portal, and an
// organisation's subscription and invoices. The checkout and portal "payment
// pages" are served by the fake itself, so a test can follow the redirect and see
// which plan and organisation it was for; paying on the checkout page puts the
// organisation on the plan, with a subscription and a first invoice.
import { randomUUID } from 'node:crypto';
import type { Model, Org, User } from '../model.ts';
import { HttpError, escapeHtml, fail, html, ok, validationError } from '../reply.ts';
import type { Router } from '../router.ts';
import { resolveOrg } from '../seed.ts';
import type { FakeService } from '../server.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';

// The plans as the service bills them, in the form the clients' catalogue has.
export const PLANS = [
  { id: 'free', name: 'Vostrel Solo', price: '$0', priceAmount: 0, period: 'forever', currency: 'usd', interval: null, perSeat: false, recommended: false,
    features: ['3 projects', '10 agents', '200 messages/day'] },
  { id: 'pro', name: 'Vostrel Pro', price: '$10', priceAmount: 1000, period: '/month', currency: 'usd', interval: 'month', perSeat: false, recommended: false,
    features: ['25 projects', '25 agents', '2,000 messages/day'] },
  { id: 'team', name: 'Vostrel Team', price: '$29', priceAmount: 2900, period: '/month/seat', currency: 'usd', interval: 'month', perSeat: true, recommended: true,
    features: ['Everything in Pro', 'Unlimited projects & members', 'Audit log'] },
  { id: 'agency-starter', name: 'Vostrel Agency Starter', price: '$99', priceAmount: 9900, period: '/month/seat', currency: 'usd', interval: 'month', perSeat: true, recommended: false,
    features: ['Everything in Team', 'Client portals', 'Spend ledger'] },
];

export interface Subscription {
  status: string;
  plan: string;
  quantity: number;
  /** Unix seconds. */
  currentPeriodEnd: number | null;
  cancelAt: number | null;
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

export interface BillingRecord {
  subscription: Subscription | null;
  /** The provider's status of a failed payment (past_due, unpaid, ...), or null. */
  billingStatus: string | null;
  invoices: Invoice[];
}

export const billingOf = (model: Model) => model.slot('billing', () => new Map<string, BillingRecord>());
const portalsOf = (model: Model) => model.slot('billing.portals', () => [] as Array<{ id: string; orgId: string; userId: string }>);

function recordOf(model: Model, orgId: string): BillingRecord {
  const all = billingOf(model);
  if (!all.has(orgId)) all.set(orgId, { subscription: null, billingStatus: null, invoices: [] });
  return all.get(orgId)!;
}

/** The organisation named by `orgId` (query or body), for one of its owners or admins. */
function adminOrg(model: Model, user: User, orgId: string | null | undefined): Org {
  if (!orgId) throw validationError([{ path: ['orgId'], message: 'Organization is required.' }]);
  const org = model.orgs.get(orgId);
  if (!org) throw notFound('Organization not found.');
  const role = org.members.get(user.id);
  if (!role) throw forbidden('You are not a member of this organization.');
  if (role !== 'owner' && role !== 'admin') throw forbidden('Only owners and admins can see billing.');
  return org;
}

function addInvoice(model: Model, record: BillingRecord, amount: number): void {
  const id = `in_${randomUUID().replace(/-/g, '')}`;
  record.invoices.unshift({
    id,
    number: `VOS-${String(record.invoices.length + 1).padStart(4, '0')}`,
    date: Math.floor(Date.now() / 1000),
    currency: 'usd',
    amount,
    status: 'paid',
    pdfUrl: `${model.config.baseUrl}/invoices/${id}.pdf`,
  });
}

export function register(router: Router, model: Model): void {
  router.get('/api/billing/plans', () => ok({ plans: PLANS }));

  router.get('/api/billing/subscription', (ctx) => {
    const org = adminOrg(model, requireUser(model, ctx), ctx.query.get('orgId'));
    const record = recordOf(model, org.id);
    return ok({
      subscription: record.subscription,
      paymentFailed: record.billingStatus !== null,
      billingStatus: record.billingStatus,
    });
  });

  router.get('/api/billing/invoices', (ctx) => {
    const org = adminOrg(model, requireUser(model, ctx), ctx.query.get('orgId'));
    return ok({ invoices: recordOf(model, org.id).invoices });
  });

  router.post('/api/billing/portal', (ctx) => {
    const user = requireUser(model, ctx);
    const org = adminOrg(model, user, textField(bodyObject(ctx), 'orgId', 'Organization'));
    if (!recordOf(model, org.id).subscription && org.plan === 'free') {
      throw new HttpError(fail(400, 'NO_SUBSCRIPTION', 'This organization has no subscription to manage yet.'));
    }
    const id = randomUUID();
    portalsOf(model).push({ id, orgId: org.id, userId: user.id });
    return ok({ url: `${model.config.baseUrl}/billing-portal/${id}` });
  });

  router.get('/billing-portal/:id', ({ params }) => {
    const portal = portalsOf(model).find((p) => p.id === params.id);
    if (!portal) return html(404, '<!DOCTYPE html><title>Billing portal</title><p>Unknown portal session.</p>');
    const org = model.orgs.get(portal.orgId);
    return html(200, `<!DOCTYPE html><title>Billing portal</title><h1 id="portal">Billing portal: ${escapeHtml(org?.name ?? portal.orgId)}</h1>`);
  });

  router.get('/invoices/:file', ({ params }) => {
    const found = [...billingOf(model).values()].some((r) => r.invoices.some((i) => `${i.id}.pdf` === params.file));
    if (!found) return html(404, '<!DOCTYPE html><title>Invoice</title><p>Unknown invoice.</p>');
    return { status: 200, text: '%PDF-1.4\n% fake invoice\n', contentType: 'application/pdf' };
  });

  router.post('/api/billing/checkout', (ctx) => {
    const user = requireUser(model, ctx);
    const body = bodyObject(ctx);
    const orgId = textField(body, 'orgId', 'Organization')!;
    const plan = textField(body, 'plan', 'Plan')!;
    const quantity = body.quantity ?? 1;
    if (!Number.isInteger(quantity) || (quantity as number) < 1) {
      throw validationError([{ path: ['quantity'], message: 'Quantity must be a positive whole number.' }]);
    }
    const org = model.orgs.get(orgId);
    if (!org) throw notFound('Organization not found.');
    const role = org.members.get(user.id);
    if (role !== 'owner' && role !== 'admin') throw forbidden('Only owners and admins can change the plan.');
    if (!PLANS.some((p) => p.id === plan) || plan === 'free') {
      throw new HttpError(fail(400, 'INVALID_PLAN', `"${plan}" is not a plan you can buy.`));
    }
    const id = randomUUID();
    const url = `${model.config.baseUrl}/checkout/${id}`;
    model.checkouts.push({ id, orgId, plan, quantity: quantity as number, userId: user.id, url });
    return ok({ url });
  });

  router.get('/checkout/:id', ({ params }) => {
    const checkout = model.checkouts.find((c) => c.id === params.id);
    if (!checkout) return html(404, '<!DOCTYPE html><title>Checkout</title><p>Unknown checkout session.</p>');
    return html(
      200,
      `<!DOCTYPE html><title>Checkout</title><h1 id="checkout">Checkout: ${escapeHtml(checkout.plan)}</h1><p>Organization ${escapeHtml(checkout.orgId)}</p>` +
        `<p>Seats ${checkout.quantity}</p><form method="post" action="/checkout/${escapeHtml(checkout.id)}/pay"><button>Pay</button></form>`,
    );
  });

  // Paying: the organisation takes the plan, a subscription and its first invoice,
  // and the browser goes back to the billing screen, as the provider's success URL would.
  router.post('/checkout/:id/pay', ({ params }) => {
    const checkout = model.checkouts.find((c) => c.id === params.id);
    const org = checkout && model.orgs.get(checkout.orgId);
    if (!checkout || !org) return html(404, '<!DOCTYPE html><title>Checkout</title><p>Unknown checkout session.</p>');
    org.plan = checkout.plan;
    const record = recordOf(model, org.id);
    record.subscription = {
      status: 'active',
      plan: checkout.plan,
      quantity: checkout.quantity,
      currentPeriodEnd: Math.floor(Date.now() / 1000) + 30 * 86_400,
      cancelAt: null,
    };
    addInvoice(model, record, (PLANS.find((p) => p.id === checkout.plan)?.priceAmount ?? 0) * checkout.quantity);
    return { status: 303, headers: { Location: `${model.config.webOrigin}/app#settings/billing` } };
  });
}

export function mount(service: FakeService): void {
  // {org, subscription?, billingStatus?, invoices?}: a subscription's times default to
  // a period ending in 30 days; invoices are taken as given.
  service.registerSeeder('billing', (model, items) =>
    (items as Array<{ org: string; subscription?: Partial<Subscription>; billingStatus?: string; invoices?: Partial<Invoice>[] }>).map((item) => {
      const org = resolveOrg(model, item.org);
      const record = recordOf(model, org.id);
      if (item.subscription) {
        record.subscription = {
          status: 'active',
          plan: org.plan,
          quantity: 1,
          currentPeriodEnd: Math.floor(Date.now() / 1000) + 30 * 86_400,
          cancelAt: null,
          ...item.subscription,
        };
      }
      record.billingStatus = item.billingStatus ?? null;
      for (const invoice of item.invoices ?? []) {
        const id = invoice.id ?? `in_${randomUUID().replace(/-/g, '')}`;
        record.invoices.push({
          id,
          number: null,
          date: Math.floor(Date.now() / 1000),
          currency: 'usd',
          amount: 0,
          status: 'paid',
          pdfUrl: null,
          ...invoice,
        });
      }
      return { orgId: org.id };
    }),
  );
}
