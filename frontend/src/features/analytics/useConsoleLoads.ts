// The operations console's data: the loads of the active organisation's usage for the
// chosen range, its agents and its audit feed, started again for every new choice (of
// organisation, range or a retry), and what the store holds read through the rules.
import { useEffect, useMemo, useState } from 'react';
import { useSettingsStore } from '@/features/settings';
import { useAuthStore } from '@/features/auth';
import { useOrgStore } from '@/features/orgs';
import { readAgents, readStats, type RangeId } from './rules';

export function useConsoleLoads(orgId: string | null, range: RangeId, retries: number) {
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
  // Until the loads for what is on screen now have started, the store still holds what was
  // asked for before (the last visit's figures, the previous range): drawing it would show
  // it under the new choice, and build every chart only to tear it down at once.
  const wanted = orgId && token && baseUrl ? JSON.stringify([orgId, token, baseUrl, range, retries, selections]) : null;
  const [startedFor, setStartedFor] = useState<string | null>(null);
  const pending = wanted !== null && wanted !== startedFor;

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
  return {
    stats,
    agents,
    live,
    loadingStats: storeLoadingStats || pending,
    loadingAgents: storeLoadingAgents || pending,
    statsError,
    agentsError,
  };
}
