// The operations console's other panels: its header (organisation and range), the
// resource quotas against the plan's limits,
// the audit feed (on the plans that have it), the plan offer shown instead of the console
// when the plan lacks it, and a failed load's retry line.
import { formatDistanceToNow, isValid, parseISO } from 'date-fns';
import { findPlan, planName } from '@/features/auth';
import { TEAM_PLAN_IDS, useOrgStore } from '@/features/orgs';
import { Button } from '@/ui/Button';
import { copyText } from '@/ui/copyText';
import { useFleetingText } from '@/ui/useFleetingText';
import { cn } from '@/ui/cn';
import { isObject } from '@/lib/json';
import { auditActionText, auditActor, auditIcon, auditSubject, capitalised, gaugeOf, num, RANGES, type RangeId, type Stats } from './rules';
import { card } from './palette';

function GaugeRing({ label, current, limit, unit }: { label: string; current: number; limit: number; unit?: 'MB' }) {
  const g = gaugeOf(current, limit, unit);
  const r = 26;
  const c = 2 * Math.PI * r;
  return (
    <div className="flex flex-col items-center gap-1" data-testid="gauge" data-fill={g.fill.toFixed(0)}>
      <div className="relative h-16 w-16">
        <svg viewBox="0 0 64 64" className="h-16 w-16 -rotate-90">
          <circle cx="32" cy="32" r={r} fill="none" strokeWidth="6" className="stroke-muted" />
          {g.fill > 0 && (
            <circle cx="32" cy="32" r={r} fill="none" strokeWidth="6" stroke={g.color} strokeLinecap="round" strokeDasharray={`${(g.fill / 100) * c} ${c}`} />
          )}
        </svg>
        <div className="absolute inset-0 flex flex-col items-center justify-center text-[10px] leading-tight tabular-nums">
          <span className="font-semibold">{g.current}</span>
          <span className="text-muted-foreground">/</span>
          <span data-testid="gauge-limit">{g.limit}</span>
        </div>
      </div>
      <span className="text-xs text-muted-foreground">{label}</span>
    </div>
  );
}

export function ResourceQuotas({ org, stats, agentCount }: { org: Record<string, unknown>; stats: Stats | null; agentCount: number }) {
  const plan = typeof org.plan === 'string' ? org.plan : 'free';
  const q = stats?.quotaUsage ?? { projects: 0, members: 0, messagesLast24h: 0 };
  return (
    <div className={card} data-testid="quotas">
      <div className="mb-3 flex items-center justify-between">
        <h3 className="text-sm font-medium">Resource Quotas</h3>
        <span className="rounded bg-muted px-2 py-0.5 text-xs">{capitalised(plan)} plan</span>
      </div>
      <div className="flex flex-wrap justify-around gap-3">
        <GaugeRing label="Projects" current={q.projects} limit={num(org.maxProjects)} />
        <GaugeRing label="Members" current={q.members} limit={num(org.maxMembers)} />
        <GaugeRing label="Agents" current={agentCount} limit={num(org.maxAgents)} />
        <GaugeRing label="Msgs/24h" current={q.messagesLast24h} limit={num(org.maxMessagesPerDay)} />
        <GaugeRing label="Storage" current={stats?.storageUsedBytes ?? 0} limit={num(org.maxStorageBytes)} unit="MB" />
      </div>
    </div>
  );
}

function relative(at: unknown): string {
  if (typeof at !== 'string') return '';
  const d = parseISO(at);
  return isValid(d) ? formatDistanceToNow(d, { addSuffix: true }) : '';
}

export function RecentActivity({ plan, onOpenBilling }: { plan: string; onOpenBilling?: () => void }) {
  const entries = useOrgStore((s) => s.auditEntries);
  const loading = useOrgStore((s) => s.loadingAudit);
  const error = useOrgStore((s) => s.auditError);
  const open = (TEAM_PLAN_IDS as readonly string[]).includes(plan) && error?.kind !== 'plan-required';
  return (
    <div className={card} data-testid="recent-activity">
      <h3 className="mb-3 text-sm font-medium">Recent Activity</h3>
      {!open ? (
        <div className="flex flex-col items-center gap-1 py-4 text-center text-sm">
          <span className="text-2xl">📊</span>
          <p className="font-medium">Activity feed available on Team and Agency plans</p>
          <p className="text-muted-foreground">Upgrade to see detailed audit logs</p>
          {onOpenBilling && (
            <Button size="sm" variant="outline" className="mt-2" onClick={onOpenBilling}>
              See plans
            </Button>
          )}
        </div>
      ) : loading ? (
        <p className="text-sm text-muted-foreground">Loading activity...</p>
      ) : error ? (
        <p className="text-sm text-destructive">{error.message}</p>
      ) : entries.length === 0 ? (
        <p className="text-sm text-muted-foreground">No recent activity</p>
      ) : (
        <ul className="max-h-[280px] space-y-2 overflow-y-auto">
          {entries.filter(isObject).map((e, i) => {
            const action = typeof e.action === 'string' ? e.action : '';
            const subject = auditSubject(e);
            return (
              <li key={typeof e.id === 'string' ? e.id : i} className="flex gap-2 text-sm" data-testid="audit-entry">
                <span>{auditIcon(action)}</span>
                <div className="min-w-0">
                  <div className="truncate">
                    {auditActionText(action)}
                    {subject && ` - ${subject}`}
                  </div>
                  <div className="text-xs text-muted-foreground">
                    {auditActor(e.actorType)} {relative(e.createdAt)}
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

const OFFER_FEATURES = [
  ['Usage at a glance', 'Prompts, responses, error rate, tokens and response time for today, 7 or 30 days.'],
  ['Activity trends', 'Daily activity charts and a per-project breakdown of where your agents spend their time.'],
  ['Agent fleet', 'Every registered agent in the organization, whether it is online, and where it is connected.'],
  ['Quotas', "Projects, members, agents, messages and storage against your plan's limits."],
  ['Audit log', 'A record of every member, API key and agent action in the organization.'],
] as const;

export function PlanOffer({ message, org, onOpenBilling }: { message: string; org: Record<string, unknown> | null; onOpenBilling?: () => void }) {
  const team = findPlan('team');
  const agency = findPlan('agency-starter');
  const teamName = team?.name ?? 'Team';
  const agencyName = agency?.name ?? 'Agency';
  const orgPlan = typeof org?.plan === 'string' ? org.plan : 'free';
  return (
    <div className={cn(card, 'space-y-3 p-6')} data-testid="plan-offer">
      <p className="text-xs font-medium tracking-wide text-primary">
        {teamName} and {agencyName} plans
      </p>
      <h3 className="text-lg font-semibold">See how your agents and your team are working</h3>
      <p className="text-sm text-muted-foreground">
        The Operations Console is included on the {teamName}
        {team && ` (${team.price}${team.period})`} and {agencyName} plans.
        {org && ` ${typeof org.name === 'string' ? org.name : ''} is on the ${planName(orgPlan)} plan.`}
      </p>
      <ul className="space-y-2">
        {OFFER_FEATURES.map(([title, text]) => (
          <li key={title} className="flex gap-2 text-sm">
            <span className="text-emerald-500">✓</span>
            <span>
              <span className="font-medium">{title}</span> <span className="text-muted-foreground">{text}</span>
            </span>
          </li>
        ))}
      </ul>
      {onOpenBilling && <Button onClick={onOpenBilling}>See plans</Button>}
      <p className="text-xs text-muted-foreground">{message}</p>
    </div>
  );
}

export function Retry({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div className="flex items-center gap-3 rounded-md border border-destructive/40 p-3 text-sm">
      <span className="flex-1 text-destructive">{message}</span>
      <Button size="sm" variant="outline" onClick={onRetry}>
        Retry
      </Button>
    </div>
  );
}

/** The console's title, plan, organisation and its id to copy, and the range to show. */
export function ConsoleHeader({
  org,
  plan,
  range,
  onRange,
}: {
  org: { id: string; name?: string | null };
  plan: string;
  /** Null while the plan offer stands in for the console: no range to choose. */
  range: RangeId | null;
  onRange: (range: RangeId) => void;
}) {
  const [copied, showCopied] = useFleetingText(2000);
  return (
    <header className="flex flex-wrap items-start justify-between gap-3">
      <div>
        <div className="flex items-center gap-2">
          <h2 className="text-xl font-semibold">Operations Console</h2>
          <span className="rounded-full bg-primary/15 px-2 py-0.5 text-xs text-primary">{planName(plan)}</span>
        </div>
        <div className="mt-1 flex items-center gap-2 text-sm text-muted-foreground">
          <span>{org.name}</span>
          <span>·</span>
          <code className="rounded bg-muted px-1 text-xs">{org.id}</code>
          <button
            type="button"
            title="Copy Org ID"
            className="text-xs text-primary hover:underline"
            onClick={() => void copyText(org.id).then(() => showCopied('Copied!'), () => undefined)}
          >
            {copied ?? 'Copy'}
          </button>
        </div>
      </div>
      {range && (
        <div className="mr-8 flex rounded-md border border-border p-0.5" role="group" aria-label="Range">
          {RANGES.map((r) => (
            <button
              key={r.id}
              type="button"
              aria-pressed={range === r.id}
              className={cn('rounded px-3 py-1 text-sm', range === r.id ? 'bg-primary text-primary-foreground' : 'text-muted-foreground')}
              onClick={() => onRange(r.id)}
            >
              {r.label}
            </button>
          ))}
        </div>
      )}
    </header>
  );
}
