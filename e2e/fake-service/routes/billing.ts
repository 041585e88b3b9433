// Billing: the public plan list and checkout sessions. A checkout "payment page"
// is served by the fake itself, so a test can follow the redirect and see which
// plan and organisation it was for.
import { randomUUID } from 'node:crypto';
import type { Model } from '../model.ts';
import { HttpError, escapeHtml, fail, html, ok, validationError } from '../reply.ts';
import type { Router } from '../router.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';

export const PLANS = [
  { id: 'free', name: 'Solo', priceAmount: 0, currency: 'usd', interval: null, perSeat: false },
  { id: 'pro', name: 'Pro', priceAmount: 1000, currency: 'usd', interval: 'month', perSeat: false },
  { id: 'team', name: 'Team', priceAmount: 2900, currency: 'usd', interval: 'month', perSeat: true },
  { id: 'agency-starter', name: 'Agency Starter', priceAmount: 9900, currency: 'usd', interval: 'month', perSeat: true },
];

export function register(router: Router, model: Model): void {
  router.get('/api/billing/plans', () => ok({ plans: PLANS }));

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
      `<!DOCTYPE html><title>Checkout</title><h1 id="checkout">Checkout: ${escapeHtml(checkout.plan)}</h1><p>Organization ${escapeHtml(checkout.orgId)}</p>`,
    );
  });
}
