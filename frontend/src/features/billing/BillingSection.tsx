// The billing section: the organisation's plan and subscription, the plan cards with
// checkout and the billing portal, a failed payment, the notice of a resumed checkout,
// and the invoices.
import { useEffect, useRef, useState } from 'react';
import { useSettingsStore } from '@/features/settings';
import { PLANS, fetchPlans, planName, useAuthStore } from '@/features/auth';
import { CreateOrgInline, useActiveOrg, useOrgStore } from '@/features/orgs';
import { openExternal } from '@/platform/bridge';
import { isDesktop } from '@/platform/host';
import { Button } from '@/ui/Button';
import { ErrorLine } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { errorText } from '@/lib/errorText';
import { isObject } from '@/lib/json';
import { useLatestLoads } from '@/lib/latestLoads';
import { createCheckout, createPortal, fetchInvoices, fetchSubscription, type Invoice, type SubscriptionState } from './billingApi';
import { byPrice, clampSeats, currentPrice, invoiceAmount, invoiceDate, paymentFailedText, priceWithPeriod, readNotice, subscriptionLine, type BillingNotice, type BillingPlan } from './rules';
import { goToServiceAddress } from './serviceAddress';
import { PlanCard } from './PlanCard';

export const BILLING_BANNER_KEY = 'billingBanner';

function readPlans(v: unknown): BillingPlan[] | null {
  if (!Array.isArray(v)) return null;
  return v.filter(isObject).map((p) => ({
    id: String(p.id ?? ''),
    name: String(p.name ?? p.id ?? ''),
    price: typeof p.price === 'string' ? p.price : '',
    priceAmount: typeof p.priceAmount === 'number' ? p.priceAmount : undefined,
    period: typeof p.period === 'string' ? p.period : '',
    features: Array.isArray(p.features) ? p.features.filter((f): f is string => typeof f === 'string') : [],
    perSeat: p.perSeat === true,
    recommended: p.recommended === true,
  }));
}

/** The notice is shown once: read and removed when the section first shows. */
function takeNotice(): BillingNotice | null {
  let raw: string | null = null;
  try {
    raw = window.sessionStorage.getItem(BILLING_BANNER_KEY);
    window.sessionStorage.removeItem(BILLING_BANNER_KEY);
  } catch {
    /* no session storage */
  }
  return readNotice(raw);
}

function Notice({ notice, onDismiss }: { notice: BillingNotice; onDismiss: () => void }) {
  return (
    <div className="flex items-start gap-3 rounded-md border border-primary/40 bg-primary/5 p-4 text-sm">
      <div className="flex-1 space-y-1">
        {notice.kind === 'already-on-plan' ? (
          <>
            <p className="font-medium">You’re already on {planName(notice.plan)}</p>
            <p>Use the options below to manage seats or cancel. No new charge was created.</p>
          </>
        ) : (
          <>
            <p className="font-medium">
              Switch from {planName(notice.currentPlan)} to {planName(notice.requestedPlan)}?
            </p>
            <p>
              You’re currently subscribed to {planName(notice.currentPlan)}. Click <strong>Manage Subscription</strong> below to change plans — Stripe will prorate the difference automatically.
            </p>
          </>
        )}
      </div>
      <Button size="sm" variant="ghost" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}

function InvoiceHistory({ invoices, loading }: { invoices: Invoice[]; loading: boolean }) {
  return (
    <section className="space-y-2">
      <h3 className="font-semibold">Invoice History</h3>
      {loading ? (
        <p className="text-sm text-muted-foreground">Loading invoices...</p>
      ) : invoices.length === 0 ? (
        <p className="text-sm text-muted-foreground">No invoices yet.</p>
      ) : (
        <ul className="divide-y rounded-md border text-sm">
          {invoices.map((inv) => (
            <li key={inv.id} data-testid="invoice" className="flex items-center gap-3 px-3 py-2">
              <span>{invoiceDate(inv.date)}</span>
              <span className="flex-1 font-mono text-xs">{inv.number ?? inv.id.slice(0, 20)}</span>
              <span>{invoiceAmount(inv.amount, inv.currency)}</span>
              <span className={cn('rounded px-2 py-0.5 text-xs', inv.status === 'paid' ? 'bg-green-500/15 text-green-600' : 'bg-yellow-500/15 text-yellow-700')}>{inv.status}</span>
              {inv.pdfUrl && (
                <a
                  href={inv.pdfUrl}
                  target="_blank"
                  rel="noopener noreferrer"
                  className="text-primary underline"
                  onClick={(e) => {
                    if (!isDesktop) return;
                    e.preventDefault();
                    void openExternal(inv.pdfUrl!).catch((err: unknown) => console.warn('[BillingPage] opening the invoice failed:', errorText(err)));
                  }}
                >
                  PDF
                </a>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function BillingSection() {
  const org = useActiveOrg();
  const token = useAuthStore((s) => s.token);
  const baseUrl = useSettingsStore((s) => s.settings.apiBaseUrl);
  const [plans, setPlans] = useState<BillingPlan[]>(() => readPlans(PLANS as unknown[]) ?? []);
  const [seats, setSeats] = useState<Record<string, number>>({});
  const [invoices, setInvoices] = useState<Invoice[]>([]);
  const [loadingInvoices, setLoadingInvoices] = useState(false);
  const [sub, setSub] = useState<SubscriptionState>({ subscription: null, paymentState: null });
  const [notice, setNotice] = useState<BillingNotice | null>(() => takeNotice());
  const [busy, setBusy] = useState<string | null>(null);
  const busyRef = useRef(false);
  const [error, setError] = useState<string | null>(null);
  // Bumped when the window comes back after a payment-provider page: the subscription is
  // asked for again, as the plan may have changed meanwhile.
  const [returns, setReturns] = useState(0);
  const subscriptionLoads = useLatestLoads();
  const invoiceLoads = useLatestLoads();

  const orgId = org?.id ?? null;
  const current = typeof org?.plan === 'string' && org.plan !== '' ? org.plan : 'free';

  useEffect(() => {
    if (!baseUrl) return;
    fetchPlans(baseUrl)
      .then((answer) => {
        const list = readPlans(answer);
        if (list && list.length > 0) setPlans(list);
      })
      .catch((e: unknown) => console.warn('[BillingPage] fetchPlans failed:', errorText(e)));
  }, [baseUrl]);

  useEffect(() => {
    const ticket = subscriptionLoads.begin();
    setSub({ subscription: null, paymentState: null });
    if (!orgId || !baseUrl || !token) return;
    fetchSubscription(orgId)
      .then((s) => ticket.current && setSub(s))
      .catch((e: unknown) => console.warn('[BillingPage] fetchSubscription failed:', errorText(e)));
  }, [orgId, current, baseUrl, token, returns, subscriptionLoads]);

  useEffect(() => {
    // The list on screen is the previous organisation's (or plan's) until this load answers:
    // a load that fails must not leave its rows and document links standing.
    const ticket = invoiceLoads.begin();
    setInvoices([]);
    setLoadingInvoices(false);
    if (current === 'free' || !orgId || !baseUrl || !token) return;
    setLoadingInvoices(true);
    fetchInvoices(orgId)
      .then((list) => ticket.current && setInvoices(list))
      .catch((e: unknown) => console.warn('[BillingPage] fetchInvoices failed:', errorText(e)))
      .finally(() => ticket.current && setLoadingInvoices(false));
  }, [orgId, current, baseUrl, token, invoiceLoads]);

  // On the desktop the provider's pages open in the system browser and this window stays as
  // it was; a purchase or a change there is only seen here once the organisation and its
  // subscription are read again. Every return to the window after such a page reloads them:
  // the provider may confirm a change only after the user has looked back once.
  const providerOpened = useRef(false);
  useEffect(() => {
    if (!isDesktop) return;
    const onFocus = () => {
      if (!providerOpened.current) return;
      useOrgStore
        .getState()
        .loadOrgs()
        .catch((e: unknown) => console.warn('[BillingPage] loadOrgs failed:', errorText(e)));
      setReturns((n) => n + 1);
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  if (!org || !orgId) return <CreateOrgInline message="Create an organization to manage billing." />;

  /** One provider request at a time; the marker names what runs. */
  const go = async (marker: string, address: () => Promise<string>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(marker);
    setError(null);
    try {
      await goToServiceAddress(await address());
      providerOpened.current = true;
    } catch (e) {
      setError(errorText(e));
    } finally {
      busyRef.current = false;
      setBusy(null);
    }
  };
  const portal = () => void go('portal', () => createPortal(orgId));
  const act = (plan: BillingPlan) => {
    if (current !== 'free') return portal();
    const quantity = plan.perSeat ? clampSeats(seats[plan.id] ?? 1) : 1;
    void go(plan.id, () => createCheckout(orgId, plan.id, quantity));
  };

  const currentEntry = plans.find((p) => p.id === current);
  const currentName = currentEntry ? currentEntry.name : current;
  const line = subscriptionLine(sub.subscription, sub.paymentState !== null);

  return (
    <div className="mx-auto max-w-[72rem] space-y-6 overflow-y-auto">
      <h2 data-section-title className="text-lg font-semibold">Billing</h2>
      {sub.paymentState !== null && (
        <div role="alert" className="space-y-2 rounded-md border border-red-500 bg-red-500/10 p-4 text-sm">
          <p className="font-medium">Payment failed — update your card</p>
          <p>{paymentFailedText(sub.paymentState, currentName)}</p>
          <Button size="sm" variant="destructive" disabled={busy === 'portal'} onClick={portal}>
            {busy === 'portal' ? 'Opening...' : 'Update payment method'}
          </Button>
        </div>
      )}
      {notice && <Notice notice={notice} onDismiss={() => setNotice(null)} />}
      <div className="flex flex-wrap items-center gap-3 rounded-lg border p-4">
        <div className="min-w-0 flex-1">
          <p className="break-words font-medium">{org.name}</p>
          <p className="text-sm">
            Current plan: {currentName}
            {currentEntry && ` · ${priceWithPeriod(currentEntry.price, currentEntry.period)}`}
          </p>
          {line && <p className={cn('text-sm', line.tone === 'warning' ? 'text-amber-600' : 'text-muted-foreground')}>{line.text}</p>}
        </div>
        {current !== 'free' && (
          <Button variant="outline" disabled={busy === 'portal'} onClick={portal}>
            {busy === 'portal' ? 'Opening...' : 'Manage Subscription'}
          </Button>
        )}
      </div>
      <ErrorLine text={error} />
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-4">
        {byPrice(plans).map((plan) => (
          <PlanCard
            key={plan.id}
            plan={plan}
            currentPlan={current}
            currentPrice={currentPrice(plans, current)}
            seats={seats[plan.id] ?? 1}
            onSeats={(n) => setSeats((s) => ({ ...s, [plan.id]: n }))}
            busy={busy}
            onAction={act}
          />
        ))}
      </div>
      {current !== 'free' && <InvoiceHistory invoices={invoices} loading={loadingInvoices} />}
    </div>
  );
}
