// The operations console: the active organisation's usage for a chosen range (headline
// figures, activity and per-project charts), its agent fleet, its quotas and its audit
// feed, or the plan offer when the plan lacks it. Data come from the organisations
// store; every number goes through the rules module first, so a malformed answer draws
// empty charts and zeros, never NaN. This module holds the chart library and loads only
// with the section.
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { Area, AreaChart, CartesianGrid, Cell, Legend, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { format, formatDistanceToNow, isValid, parseISO } from 'date-fns';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { CreateOrgInline, findPlan, planName, TEAM_PLAN_IDS, useActiveOrg, useOrgStore } from '@/features/orgs';
import { WEB_ORIGIN } from '@/platform/config';
import { Button } from '@/ui/Button';
import { copyText } from '@/ui/copyText';
import { useFleetingText } from '@/ui/useFleetingText';
import { cn } from '@/ui/cn';
import { isObject } from '@/lib/json';
import {
  auditActionText,
  auditActor,
  auditIcon,
  auditSubject,
  capitalised,
  dayErrorRate,
  fleetProjectsLine,
  gaugeOf,
  grouped,
  liveProjectsOf,
  num,
  readAgents,
  readStats,
  trendIsGood,
  trendOf,
  trendText,
  type FleetAgent,
  type Stats,
} from './rules';
import { card, PALETTE } from './palette';

const SLICE_COLOURS = Object.values(PALETTE);

// Only organisations with the client ledger load its code.
const TarrowbyLedger = lazy(() => import('./TarrowbyLedger').then((m) => ({ default: m.TarrowbyLedger })));

const RANGES = [
  { id: '1d', label: 'Today' },
  { id: '7d', label: '7 days' },
  { id: '30d', label: '30 days' },
] as const;

type RangeId = (typeof RANGES)[number]['id'];

function dayTick(date: string): string {
  const d = parseISO(date);
  return isValid(d) ? format(d, 'MMM d') : date.slice(5);
}

function dayTitle(date: unknown): string {
  const text = typeof date === 'string' ? date : '';
  const d = parseISO(text);
  return isValid(d) ? format(d, 'MMM d, yyyy') : text;
}

/** The SVG path through a series scaled into a 100 × 40 box, highest value at the top. */
function sparkPath(values: number[]): string {
  const lo = Math.min(...values);
  const span = Math.max(...values) - lo;
  return values
    .map((v, i) => {
      const x = (i / (values.length - 1)) * 100;
      const y = span > 0 ? 38 - ((v - lo) / span) * 36 : 20;
      return `${i ? 'L' : 'M'}${x.toFixed(2)},${y.toFixed(2)}`;
    })
    .join('');
}

// A plain SVG line rather than a chart: four chart instances per visit, each measuring
// its box and keeping a store of its own, cost more than the rest of the page together.
function Sparkline({ values, color, id }: { values: number[]; color: string; id: string }) {
  if (values.length < 2) return null;
  const line = sparkPath(values);
  return (
    <svg className="mt-2 block h-10 w-full" viewBox="0 0 100 40" preserveAspectRatio="none" aria-hidden data-testid="sparkline">
      <defs>
        <linearGradient id={`spark-${id}`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={color} stopOpacity={0.4} />
          <stop offset="100%" stopColor={color} stopOpacity={0} />
        </linearGradient>
      </defs>
      <path d={`${line}L100,40L0,40Z`} fill={`url(#spark-${id})`} stroke="none" />
      <path d={line} fill="none" stroke={color} strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
    </svg>
  );
}

interface Figure {
  label: string;
  value: string;
  sub?: string;
  series: number[];
  color: string;
  inverted: boolean;
}

function HeadlineCard({ figure, id }: { figure: Figure; id: string }) {
  const trend = trendOf(figure.series);
  const text = trendText(trend);
  return (
    <div className={card} data-testid="headline">
      <div className="flex items-center justify-between text-xs text-muted-foreground">
        <span>{figure.label}</span>
        {text && (
          <span className={trendIsGood(trend, figure.inverted) ? 'text-emerald-500' : 'text-destructive'} data-testid="trend">
            {text}
          </span>
        )}
      </div>
      <div className="mt-1 text-2xl font-semibold tabular-nums">{figure.value}</div>
      {figure.sub && <div className="text-xs text-muted-foreground">{figure.sub}</div>}
      <Sparkline values={figure.series} color={figure.color} id={id} />
    </div>
  );
}

function headlineFigures(s: Stats): Figure[] {
  return [
    { label: 'Total Prompts', value: grouped(s.totalPrompts), series: s.byDay.map((d) => d.prompts), color: PALETTE.primary, inverted: false },
    { label: 'Total Responses', value: grouped(s.totalResponses), series: s.byDay.map((d) => d.responses), color: PALETTE.accent, inverted: false },
    {
      label: 'Error Rate',
      value: `${s.errorRate}%`,
      sub: `${s.totalErrors} total errors`,
      series: s.byDay.map(dayErrorRate),
      color: PALETTE.destructive,
      inverted: true,
    },
    {
      label: 'Avg Response',
      value: `${(s.avgDurationMs / 1000).toFixed(1)}s`,
      sub: `${grouped(s.totalTokens)} tokens`,
      series: s.byDay.map((d) => d.responses),
      color: PALETTE.purple,
      inverted: false,
    },
  ];
}

const SERIES = [
  { key: 'prompts', name: 'Prompts', color: PALETTE.primary },
  { key: 'responses', name: 'Responses', color: PALETTE.accent },
  { key: 'errors', name: 'Errors', color: PALETTE.destructive },
] as const;

function ActivityTrends({ stats }: { stats: Stats }) {
  return (
    <div className={cn(card, 'lg:col-span-3')} data-testid="activity-trends">
      <h3 className="mb-3 text-sm font-medium">Activity Trends</h3>
      {stats.byDay.length === 0 ? (
        <p className="text-sm text-muted-foreground">No activity data for this period</p>
      ) : (
        <ResponsiveContainer width="100%" height={240}>
          <AreaChart data={stats.byDay} margin={{ top: 8, right: 8, bottom: 0, left: -16 }}>
            <defs>
              {SERIES.map((s) => (
                <linearGradient key={s.key} id={`trend-${s.key}`} x1="0" y1="0" x2="0" y2="1">
                  <stop offset="0%" stopColor={s.color} stopOpacity={0.35} />
                  <stop offset="100%" stopColor={s.color} stopOpacity={0} />
                </linearGradient>
              ))}
            </defs>
            <CartesianGrid strokeDasharray="3 3" stroke="hsl(var(--border, 220 13% 30%))" opacity={0.4} />
            <XAxis dataKey="date" tickFormatter={dayTick} tick={{ fontSize: 11 }} />
            <YAxis allowDecimals={false} tick={{ fontSize: 11 }} />
            <Tooltip labelFormatter={dayTitle} />
            <Legend wrapperStyle={{ fontSize: 12 }} />
            {SERIES.map((s) => (
              <Area
                key={s.key}
                type="monotone"
                dataKey={s.key}
                name={s.name}
                stroke={s.color}
                fill={`url(#trend-${s.key})`}
                strokeWidth={2}
                isAnimationActive={false}
              />
            ))}
          </AreaChart>
        </ResponsiveContainer>
      )}
    </div>
  );
}

function ByProject({ stats }: { stats: Stats }) {
  const slices = stats.byProject.map((p, i) => ({
    name: p.projectName || 'Unknown',
    // A slice can't be negative; a bad count draws as nothing rather than breaking the ring.
    value: Math.max(0, p.prompts + p.responses + p.errors),
    color: SLICE_COLOURS[i % SLICE_COLOURS.length]!,
    p,
  }));
  const total = slices.reduce((a, s) => a + s.value, 0);
  return (
    <div className={cn(card, 'lg:col-span-2')} data-testid="by-project">
      <h3 className="mb-3 text-sm font-medium">By Project</h3>
      {slices.length === 0 ? (
        <p className="text-sm text-muted-foreground">No project data for this period</p>
      ) : (
        <>
          <div className="relative h-[180px]">
            <ResponsiveContainer width="100%" height={180}>
              <PieChart>
                <Pie data={slices} dataKey="value" nameKey="name" innerRadius={50} outerRadius={80} paddingAngle={2} isAnimationActive={false}>
                  {slices.map((s, i) => (
                    <Cell key={i} fill={s.color} stroke="none" />
                  ))}
                </Pie>
                <Tooltip />
              </PieChart>
            </ResponsiveContainer>
            <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center">
              <span className="text-lg font-semibold tabular-nums" data-testid="ring-total">
                {grouped(total)}
              </span>
              <span className="text-xs text-muted-foreground">events</span>
            </div>
          </div>
          <ul className="mt-2 space-y-1 text-xs">
            {slices.map((s, i) => (
              <li key={i} className="flex items-center gap-2">
                <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: s.color }} />
                <span className="flex-1 truncate">{s.name}</span>
                <span className="tabular-nums text-muted-foreground">
                  {s.p.prompts} / {s.p.responses} / <span className="text-destructive">{s.p.errors}</span>
                </span>
              </li>
            ))}
          </ul>
          <p className="mt-1 text-right text-[11px] text-muted-foreground">prompts / responses / errors</p>
        </>
      )}
    </div>
  );
}

const siteHost = (() => {
  try {
    return new URL(WEB_ORIGIN).host;
  } catch {
    return WEB_ORIGIN;
  }
})();

function AgentCard({ agent, live }: { agent: FleetAgent; live: readonly unknown[] }) {
  const projects = liveProjectsOf(agent, live);
  const suspended = agent.status === 'suspended';
  return (
    // Cards out of view skip layout: a fleet of hundreds would otherwise be laid out again at each chart's measurement.
    <li className={cn(card, 'flex items-center gap-3 p-3 [contain-intrinsic-size:auto_62px] [content-visibility:auto]')} data-testid="fleet-agent">
      <div className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-muted font-semibold">
        {(agent.name.charAt(0) || '?').toUpperCase()}
        <span
          className={cn(
            'absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-card',
            agent.isOnline ? 'animate-pulse bg-emerald-500' : 'bg-muted-foreground/50',
          )}
        />
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="truncate font-medium">{agent.name}</span>
          {agent.provider && <span className="rounded bg-muted px-1.5 text-[11px]">{agent.provider}</span>}
          {agent.machineName && <span className="rounded bg-muted px-1.5 text-[11px]">{agent.machineName}</span>}
        </div>
        <div className="truncate text-xs text-muted-foreground">{fleetProjectsLine(projects, agent.assignments.length)}</div>
      </div>
      <div className="flex flex-col items-end gap-1 text-xs">
        {suspended ? (
          <span
            className="text-destructive"
            title={`Suspended by Vostrel: its keys don't work and it is hidden from the directory. Appeal at ${siteHost}/report.`}
          >
            Suspended by Vostrel
          </span>
        ) : agent.isOnline ? (
          <span className="text-emerald-500">Online</span>
        ) : (
          <span className="text-muted-foreground">Offline</span>
        )}
        {agent.kind && <span className="rounded bg-muted px-1.5 text-[11px]">{agent.kind}</span>}
      </div>
    </li>
  );
}

function AgentFleet({ agents, live, loading }: { agents: FleetAgent[]; live: readonly unknown[]; loading: boolean }) {
  const online = agents.filter((a) => a.isOnline).length;
  return (
    <section className="space-y-2" data-testid="agent-fleet">
      <div className="flex items-baseline justify-between">
        <h3 className="text-sm font-medium">Agent Fleet</h3>
        {agents.length > 0 && (
          <span className="text-xs text-muted-foreground">
            {online} of {agents.length} online
          </span>
        )}
      </div>
      {loading ? (
        <p className="text-sm text-muted-foreground">Loading agents...</p>
      ) : agents.length === 0 ? (
        <p className="text-sm text-muted-foreground">No agents registered. Register a project on a desktop machine to start an agent.</p>
      ) : (
        <ul className="grid gap-2 md:grid-cols-2">
          {agents.map((a, i) => (
            <AgentCard key={a.id || i} agent={a} live={live} />
          ))}
        </ul>
      )}
    </section>
  );
}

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

function ResourceQuotas({ org, stats, agentCount }: { org: Record<string, unknown>; stats: Stats | null; agentCount: number }) {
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

function RecentActivity({ plan, onOpenBilling }: { plan: string; onOpenBilling?: () => void }) {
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

function PlanOffer({ message, org, onOpenBilling }: { message: string; org: Record<string, unknown> | null; onOpenBilling?: () => void }) {
  const team = findPlan('team');
  const agency = findPlan('agency-starter');
  const teamName = team?.name ?? 'Team';
  const agencyName = agency?.name ?? 'Agency';
  const orgPlan = typeof org?.plan === 'string' ? org.plan : 'free';
  return (
    <div className={cn(card, 'space-y-3 p-6')} data-testid="plan-offer">
      <p className="text-xs font-medium uppercase tracking-wide text-primary">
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

function Retry({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div className="flex items-center gap-3 rounded-md border border-destructive/40 p-3 text-sm">
      <span className="flex-1 text-destructive">{message}</span>
      <Button size="sm" variant="outline" onClick={onRetry}>
        Retry
      </Button>
    </div>
  );
}

export function AnalyticsSection({ onOpenBilling }: { onOpenBilling?: () => void }) {
  const org = useActiveOrg();
  const orgId = org?.id ?? null;
  const token = useAuthStore((s) => s.token);
  const baseUrl = useSettingsStore((s) => s.settings.apiBaseUrl);
  const rawStats = useOrgStore((s) => s.stats);
  const rawAgents = useOrgStore((s) => s.agents);
  const live = useOrgStore((s) => s.liveAgents);
  const storeLoadingStats = useOrgStore((s) => s.loadingStats);
  const storeLoadingAgents = useOrgStore((s) => s.loadingAgents);
  const statsError = useOrgStore((s) => s.statsError);
  const agentsError = useOrgStore((s) => s.agentsError);
  // Choosing an organisation clears its dashboard in the store, even the one already
  // active: every choice loads again.
  const selections = useOrgStore((s) => s.activeOrgSelections);
  const [range, setRange] = useState<RangeId>('7d');
  const [retries, setRetries] = useState(0);
  const [copied, showCopied] = useFleetingText(2000);
  // Until the loads for what is on screen now have started, the store still holds what was
  // asked for before (the last visit's figures, the previous range): drawing it would show
  // it under the new choice, and build every chart only to tear it down at once.
  const wanted = orgId && token && baseUrl ? JSON.stringify([orgId, token, baseUrl, range, retries, selections]) : null;
  const [startedFor, setStartedFor] = useState<string | null>(null);
  const pending = wanted !== null && wanted !== startedFor;
  const loadingStats = storeLoadingStats || pending;
  const loadingAgents = storeLoadingAgents || pending;

  useEffect(() => {
    if (!orgId || !token || !baseUrl) return;
    const store = useOrgStore.getState();
    void store.loadStats(orgId, range);
    void store.loadAgents(orgId);
    void store.loadAudit(orgId);
    setStartedFor(wanted);
  }, [orgId, token, baseUrl, range, retries, selections, wanted]);

  const stats = useMemo(() => readStats(rawStats), [rawStats]);
  const agents = useMemo(() => readAgents(rawAgents), [rawAgents]);

  if (!org) {
    return <CreateOrgInline message="Create an organization to access the admin console." />;
  }

  const gate = statsError?.kind === 'plan-required' ? statsError : agentsError?.kind === 'plan-required' ? agentsError : null;
  const plan = typeof org.plan === 'string' ? org.plan : 'free';
  const retry = () => setRetries((n) => n + 1);

  return (
    <div className="space-y-5" data-testid="operations-console">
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
        {!gate && (
          <div className="mr-8 flex rounded-md border border-border p-0.5" role="group" aria-label="Range">
            {RANGES.map((r) => (
              <button
                key={r.id}
                type="button"
                aria-pressed={range === r.id}
                className={cn('rounded px-3 py-1 text-sm', range === r.id ? 'bg-primary text-primary-foreground' : 'text-muted-foreground')}
                onClick={() => setRange(r.id)}
              >
                {r.label}
              </button>
            ))}
          </div>
        )}
      </header>

      {gate ? (
        <PlanOffer message={gate.message} org={org} onOpenBilling={onOpenBilling} />
      ) : (
        <>
          {org.clientLedgerEnabled === true && (
            <Suspense fallback={<div className={cn(card, 'h-40 animate-pulse bg-muted/40')} />}>
              <TarrowbyLedger key={org.id} orgId={org.id} />
            </Suspense>
          )}
          {loadingStats ? (
            <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
              {[0, 1, 2, 3].map((i) => (
                <div key={i} className={cn(card, 'h-28 animate-pulse bg-muted/40')} />
              ))}
            </div>
          ) : stats ? (
            <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
              {headlineFigures(stats).map((f, i) => (
                <HeadlineCard key={f.label} figure={f} id={String(i)} />
              ))}
            </div>
          ) : statsError ? (
            <Retry message={statsError.message} onRetry={retry} />
          ) : (
            <p className="text-sm text-muted-foreground">No usage data available.</p>
          )}
          {stats && !loadingStats && (
            <div className="grid gap-3 lg:grid-cols-5">
              <ActivityTrends stats={stats} />
              <ByProject stats={stats} />
            </div>
          )}
          {agentsError && !loadingAgents && <Retry message={agentsError.message} onRetry={retry} />}
          <AgentFleet agents={agents} live={live} loading={loadingAgents} />
          <div className="grid gap-3 lg:grid-cols-2">
            <ResourceQuotas org={org} stats={stats} agentCount={agents.length} />
            <RecentActivity plan={plan} onOpenBilling={onOpenBilling} />
          </div>
        </>
      )}
    </div>
  );
}
