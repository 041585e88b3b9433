// One plan of the billing section: its price and features, the seat field, and the
// action that starts a checkout (from free) or opens the billing portal.
import { useState } from 'react';
import { Button } from '@/ui/Button';
import { Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { MAX_SEATS, MIN_SEATS, clampSeats, planAction, planDisplayName, seatTotal, type BillingPlan } from './rules';

export interface PlanCardProps {
  plan: BillingPlan;
  currentPlan: string;
  currentPrice: number;
  seats: number;
  onSeats: (n: number) => void;
  busy: string | null;
  onAction: (plan: BillingPlan) => void;
}

export function PlanCard({ plan, currentPlan, currentPrice, seats, onSeats, busy, onAction }: PlanCardProps) {
  const current = plan.id === currentPlan;
  const onFree = currentPlan === 'free';
  const action = planAction(plan.priceAmount, currentPrice);
  const loading = onFree ? busy === plan.id : busy === 'portal';
  const showSeats = plan.perSeat && !current && plan.id !== 'free' && onFree;
  return (
    <div
      data-testid={`plan-${plan.id}`}
      className={cn('flex flex-col gap-3 rounded-lg border p-4', current ? 'border-2 border-primary' : plan.recommended && 'border-primary/50')}
    >
      {current ? (
        <span className="self-start rounded bg-primary px-2 py-0.5 text-xs text-primary-foreground">Current Plan</span>
      ) : (
        plan.recommended && <span className="self-start rounded bg-primary/15 px-2 py-0.5 text-xs text-primary">Recommended</span>
      )}
      <h3 className="font-semibold">{planDisplayName(plan.name)}</h3>
      <p>
        <span className="text-2xl font-bold">{plan.price}</span> <span className="text-sm text-muted-foreground">{plan.period}</span>
      </p>
      <ul className="flex-1 space-y-1 text-sm">
        {plan.features.map((f) => (
          <li key={f}>+ {f}</li>
        ))}
      </ul>
      {showSeats && <SeatField seats={seats} onSeats={onSeats} priceAmount={plan.priceAmount} />}
      {current ? (
        <div className="rounded-md border py-2 text-center text-sm">Current</div>
      ) : (
        <Button variant={action === 'Upgrade' ? 'default' : 'outline'} disabled={loading} onClick={() => onAction(plan)}>
          {loading ? 'Loading...' : action}
        </Button>
      )}
    </div>
  );
}

/**
 * The seat field keeps what is being typed apart from the count it stands for. Were the
 * field to show the clamped count, clearing it to type "12" would snap it to 1 and the
 * typing would make 112; so the text stays as typed while the count (what the total and
 * the checkout use) is clamped, and the text is tidied to the count when the field is left.
 */
function SeatField({ seats, onSeats, priceAmount }: { seats: number; onSeats: (n: number) => void; priceAmount: number | undefined }) {
  const [text, setText] = useState(String(seats));
  return (
    <label className="flex flex-wrap items-center gap-2 text-sm">
      Seats:
      <Input
        type="number"
        className="h-8 w-20"
        min={MIN_SEATS}
        max={MAX_SEATS}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onSeats(clampSeats(e.target.value));
        }}
        onBlur={() => setText(String(seats))}
      />
      {priceAmount !== undefined && <span>{seatTotal(priceAmount, seats)}</span>}
    </label>
  );
}
