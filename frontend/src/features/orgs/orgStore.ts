import { create } from 'zustand';
import { path, service, serviceErrorOf, unwrap, type ServiceResponse } from '@/lib/http';
import { isObject } from '@/lib/json';
import { errorText } from '@/lib/errorText';
import { latestLoads } from '@/lib/latestLoads';

export interface Org {
  id: string;
  name?: string;
  role?: 'owner' | 'admin' | 'member' | string;
  plan?: string;
  slug?: string;
  isPersonal?: boolean;
  [field: string]: unknown;
}

export interface LoadFailure {
  kind: 'plan-required' | 'error';
  message: string;
}

export const TEAM_PLAN_IDS = ['team', 'agency-starter'] as const;

export type StatsRange = '1d' | '7d' | '30d';

interface OrgState {
  orgs: Org[];
  activeOrgId: string | null;
  stats: unknown;
  agents: unknown[];
  liveAgents: unknown[];
  auditEntries: unknown[];
  loadingStats: boolean;
  loadingAgents: boolean;
  loadingAudit: boolean;
  statsError: LoadFailure | null;
  agentsError: LoadFailure | null;
  auditError: LoadFailure | null;
  /**
   * Grows by one on every `setActiveOrg`, even for the organisation already active: that
   * call clears the dashboard, so the screens that draw it load again when this changes.
   */
  activeOrgSelections: number;
  loadOrgs: () => Promise<void>;
  setActiveOrg: (orgId: string) => void;
  loadStats: (orgId: string, range?: StatsRange | string) => Promise<void>;
  loadAgents: (orgId: string) => Promise<void>;
  loadAudit: (orgId: string) => Promise<void>;
  createOrg: (name: string) => Promise<Org | undefined>;
}

const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** Classifies a failed dashboard load (plan matter or plain error). */
export function classifyLoadFailure(
  res: Pick<ServiceResponse, 'status' | 'json'>,
  subject: string,
  orgPlan: string | undefined,
): LoadFailure {
  let code: string | null = null;
  let message: string | null = null;
  if (isObject(res.json)) {
    const err = res.json.error;
    if (isObject(err)) {
      code = typeof err.code === 'string' ? err.code : null;
      message = typeof err.message === 'string' ? err.message : null;
    } else {
      code = typeof res.json.code === 'string' ? res.json.code : null;
      message = typeof err === 'string' ? err : null;
    }
  }
  const teamPlan = orgPlan !== undefined && (TEAM_PLAN_IDS as readonly string[]).includes(orgPlan);
  const planRequired =
    code === 'PLAN_REQUIRED' ||
    res.status === 402 ||
    (res.status === 403 && orgPlan !== undefined && !teamPlan && code !== 'INSUFFICIENT_SCOPE');
  if (planRequired) return { kind: 'plan-required', message: message || 'This feature requires the Team or Agency plan' };
  return { kind: 'error', message: message || `Failed to load ${subject} (${res.status})` };
}

function noAnswerFailure(subject: string, e: unknown): LoadFailure {
  const inner = e instanceof Error && 'cause' in e && e.cause !== undefined ? e.cause : e;
  const text = errorText(inner);
  return { kind: 'error', message: `Couldn't load ${subject}: ${text}` };
}

type LoadFlag = 'loadingStats' | 'loadingAgents' | 'loadingAudit';

export const useOrgStore = create<OrgState>()((set, get) => {
  // One scope per dashboard load: the user may switch the organisation or the range while
  // one runs, and only the load asked for last may set the data (and end its flag).
  const loads: Record<LoadFlag, ReturnType<typeof latestLoads>> = {
    loadingStats: latestLoads(),
    loadingAgents: latestLoads(),
    loadingAudit: latestLoads(),
  };

  // The dashboard of a newly chosen organisation starts empty; what was under way for the
  // previous one is dropped, so its flags end here rather than with its late answers.
  const switchedTo = (orgId: string | null): Partial<OrgState> => {
    for (const scope of Object.values(loads)) scope.drop();
    return {
      activeOrgId: orgId,
      stats: null,
      agents: [],
      liveAgents: [],
      auditEntries: [],
      statsError: null,
      agentsError: null,
      auditError: null,
      loadingStats: false,
      loadingAgents: false,
      loadingAudit: false,
    };
  };

  const planOf = (orgId: string) => {
    const plan = get().orgs.find((o) => o.id === orgId)?.plan;
    return typeof plan === 'string' ? plan : undefined;
  };

  // One dashboard load: flag on, request, data or classified failure, flag off.
  async function dashboardLoad(
    flag: LoadFlag,
    subject: string,
    orgId: string,
    run: () => Promise<ServiceResponse>,
    onData: (json: unknown) => Partial<OrgState>,
    onFailure: (f: LoadFailure) => Partial<OrgState>,
  ) {
    const ticket = loads[flag].begin();
    set({ [flag]: true } as Partial<OrgState>);
    let outcome: Partial<OrgState>;
    try {
      const res = await run();
      if (!res.ok) outcome = onFailure(classifyLoadFailure(res, subject, planOf(orgId)));
      else if (res.json === undefined && res.text !== '') outcome = onFailure(noAnswerFailure(subject, new Error('the answer is not JSON')));
      else outcome = onData(res.json);
    } catch (e) {
      outcome = onFailure(noAnswerFailure(subject, e));
    }
    if (ticket.current) set({ ...outcome, [flag]: false } as Partial<OrgState>);
  }

  return {
    orgs: [],
    activeOrgId: null,
    stats: null,
    agents: [],
    liveAgents: [],
    auditEntries: [],
    loadingStats: false,
    loadingAgents: false,
    loadingAudit: false,
    statsError: null,
    agentsError: null,
    auditError: null,
    activeOrgSelections: 0,

    async loadOrgs() {
      const res = await service.send('/api/orgs');
      if (!res.ok) throw new Error(`Failed to load orgs: ${res.status}`);
      const body = unwrap<unknown>(res.json);
      const orgs = asList(isObject(body) ? body.orgs : undefined).filter(
        (o): o is Org => isObject(o) && typeof o.id === 'string',
      );
      const { activeOrgId } = get();
      const keep = activeOrgId !== null && orgs.some((o) => o.id === activeOrgId);
      const next = orgs.length > 0 && !keep ? orgs[0]!.id : activeOrgId;
      // Another organisation made active by the rule: the dashboard held is not its own.
      set(next === activeOrgId ? { orgs } : { orgs, ...switchedTo(next) });
    },

    setActiveOrg(orgId) {
      set((s) => ({ ...switchedTo(orgId), activeOrgSelections: s.activeOrgSelections + 1 }));
    },

    loadStats(orgId, range = '7d') {
      return dashboardLoad(
        'loadingStats',
        'usage stats',
        orgId,
        () => service.send(path`/api/orgs/${orgId}/stats` + `?range=${encodeURIComponent(range)}`),
        (json) => ({ stats: json ?? null, statsError: null }),
        (f) => ({ stats: null, statsError: f }),
      );
    },

    loadAgents(orgId) {
      return dashboardLoad(
        'loadingAgents',
        'agents',
        orgId,
        () => service.send(path`/api/orgs/${orgId}/agents`),
        (json) => {
          const data = isObject(json) && isObject(json.data) ? json.data : {};
          return { agents: asList(data.registered), liveAgents: asList(data.live), agentsError: null };
        },
        (f) => ({ agents: [], liveAgents: [], agentsError: f }),
      );
    },

    loadAudit(orgId) {
      return dashboardLoad(
        'loadingAudit',
        'activity',
        orgId,
        () => service.send(path`/api/orgs/${orgId}/audit` + '?limit=20'),
        (json) => {
          const o = isObject(json) ? json : {};
          const entries = Array.isArray(o.data) ? o.data : asList(o.entries);
          return { auditEntries: entries, auditError: null };
        },
        (f) => ({ auditEntries: [], auditError: f }),
      );
    },

    async createOrg(name) {
      const res = await service.send('/api/orgs', { method: 'POST', body: { name } });
      if (!res.ok) {
        const svc = serviceErrorOf(res.json);
        throw new Error(svc.message || `Failed to create organization (${res.status})`);
      }
      await get().loadOrgs();
      const body = unwrap<unknown>(res.json);
      return isObject(body) && isObject(body.org) ? (body.org as Org) : undefined;
    },
  };
});


/** The payment provider's page for buying `plan` for the organisation. */
export async function createCheckout(orgId: string, plan: string): Promise<string> {
  const res = await service.send('/api/billing/checkout', { method: 'POST', body: { orgId, plan, quantity: 1 } });
  const body = isObject(res.json) ? res.json : {};
  const url = typeof body.url === 'string' ? body.url : isObject(body.data) && typeof body.data.url === 'string' ? body.data.url : null;
  if (!res.ok || !url) {
    const err = typeof body.error === 'string' ? body.error : isObject(body.error) && typeof body.error.message === 'string' ? body.error.message : null;
    throw new Error(err ?? `Checkout creation failed (${res.status})`);
  }
  return url;
}
