// The operations console: the active organisation's usage for a chosen range (headline
// figures, activity and per-project charts), its agent fleet, its quotas and its audit
// feed, or the plan offer when the plan lacks it. Data come from the organisations
// store (./useConsoleLoads); every number goes through the rules module first, so a
// malformed answer draws empty charts and zeros, never NaN. The panels are drawn by
// ./consoleCharts (which holds the chart library and loads only with the section),
// ./fleetParts and ./consoleParts.
import { lazy, Suspense, useState } from 'react';
import { CreateOrgInline, useActiveOrg } from '@/features/orgs';
import { cn } from '@/ui/cn';
import { ActivityTrends, ByProject, HeadlineCard, headlineFigures } from './consoleCharts';
import { ConsoleHeader, PlanOffer, RecentActivity, ResourceQuotas, Retry } from './consoleParts';
import { AgentFleet } from './fleetParts';
import { card } from './palette';
import type { RangeId } from './rules';
import { useConsoleLoads } from './useConsoleLoads';

// Only organisations with the client ledger load its code.
const TarrowbyLedger = lazy(() => import('./TarrowbyLedger').then((m) => ({ default: m.TarrowbyLedger })));

export function AnalyticsSection({ onOpenBilling }: { onOpenBilling?: () => void }) {
  const org = useActiveOrg();
  const [range, setRange] = useState<RangeId>('7d');
  const [retries, setRetries] = useState(0);
  const { stats, agents, live, loadingStats, loadingAgents, statsError, agentsError } = useConsoleLoads(org?.id ?? null, range, retries);

  if (!org) {
    return <CreateOrgInline message="Create an organization to access the admin console." />;
  }

  const gate = statsError?.kind === 'plan-required' ? statsError : agentsError?.kind === 'plan-required' ? agentsError : null;
  const plan = typeof org.plan === 'string' ? org.plan : 'free';
  const retry = () => setRetries((n) => n + 1);

  return (
    <div className="space-y-5" data-testid="operations-console">
      <ConsoleHeader org={org} plan={plan} range={gate ? null : range} onRange={setRange} />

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
