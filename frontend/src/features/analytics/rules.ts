// The operations console's rules, apart from its drawing: reading a stats answer of
// any shape into finite numbers, the headline trend and its sparkline, the quota gauges,
// where an agent is live, the audit feed's wording and the ranges offered. Each is a pure function so a table of cases
// pins it; the section only draws what these return.
import { isObject } from '@/lib/json';

/**
 * A finite number from anything; bad or missing values read as 0 so nothing shows NaN.
 * Counts are held to the safe-integer range: sums of a few values beyond it overflow to
 * Infinity, and a chart's geometry made from Infinity is NaN.
 */
export function num(v: unknown): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return 0;
  return Math.min(Math.max(v, -Number.MAX_SAFE_INTEGER), Number.MAX_SAFE_INTEGER);
}

export interface DayPoint {
  date: string;
  prompts: number;
  responses: number;
  errors: number;
}

export interface ProjectPoint {
  projectId: string;
  projectName: string;
  prompts: number;
  responses: number;
  errors: number;
}

export interface Stats {
  totalPrompts: number;
  totalResponses: number;
  totalErrors: number;
  errorRate: number;
  avgDurationMs: number;
  totalTokens: number;
  storageUsedBytes: number;
  byDay: DayPoint[];
  byProject: ProjectPoint[];
  quotaUsage: { projects: number; members: number; messagesLast24h: number };
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The answer may be wrapped in `data`; every field is optional and checked. */
export function readStats(raw: unknown): Stats | null {
  if (!isObject(raw)) return null;
  const o = isObject(raw.data) ? raw.data : raw;
  const list = (v: unknown) => (Array.isArray(v) ? v.filter(isObject) : []);
  const q = isObject(o.quotaUsage) ? o.quotaUsage : {};
  return {
    totalPrompts: num(o.totalPrompts),
    totalResponses: num(o.totalResponses),
    totalErrors: num(o.totalErrors),
    errorRate: num(o.errorRate),
    avgDurationMs: num(o.avgDurationMs),
    totalTokens: num(o.totalTokens),
    storageUsedBytes: num(o.storageUsedBytes),
    byDay: list(o.byDay).map((d) => ({ date: str(d.date), prompts: num(d.prompts), responses: num(d.responses), errors: num(d.errors) })),
    byProject: list(o.byProject).map((p) => ({
      projectId: str(p.projectId),
      projectName: str(p.projectName),
      prompts: num(p.prompts),
      responses: num(p.responses),
      errors: num(p.errors),
    })),
    quotaUsage: { projects: num(q.projects), members: num(q.members), messagesLast24h: num(q.messagesLast24h) },
  };
}

export type TrendDirection = 'up' | 'down' | 'flat';
export interface Trend {
  percent: number;
  direction: TrendDirection;
}

/** Compares the later half of a series with the earlier half. */
export function trendOf(series: readonly number[]): Trend {
  if (series.length < 2) return { percent: 0, direction: 'flat' };
  const mid = Math.floor(series.length / 2);
  const sum = (xs: readonly number[]) => xs.reduce((a, b) => a + num(b), 0);
  const before = sum(series.slice(0, mid));
  const after = sum(series.slice(mid));
  if (before === 0 && after === 0) return { percent: 0, direction: 'flat' };
  if (before === 0) return { percent: 100, direction: 'up' };
  const pct = Math.round(((after - before) / before) * 100);
  // A ratio of huge values can overflow to ±Infinity; show it as flat rather than "Infinity%".
  if (!Number.isFinite(pct)) return { percent: 0, direction: 'flat' };
  return { percent: Math.abs(pct), direction: pct > 0 ? 'up' : pct < 0 ? 'down' : 'flat' };
}

/** "▲ 12%", "▼ 50%", or empty for a flat trend. */
export function trendText(t: Trend): string {
  if (t.direction === 'flat') return '';
  return `${t.direction === 'up' ? '▲' : '▼'} ${t.percent}%`;
}

/** Whether a trend reads as good news (green); inverted figures are good going down. */
export function trendIsGood(t: Trend, inverted: boolean): boolean {
  return (t.direction === 'up') !== inverted;
}

/** The day's error rate in whole percent. */
export function dayErrorRate(d: DayPoint): number {
  return d.prompts > 0 ? Math.round((d.errors / d.prompts) * 100) : 0;
}

export const GAUGE_RED = 'hsl(346, 84%, 53%)';
export const GAUGE_ORANGE = 'hsl(32, 85%, 55%)';
export const GAUGE_GREEN = 'hsl(152, 68%, 40%)';

export interface Gauge {
  unlimited: boolean;
  /** 0..100 */
  fill: number;
  color: string;
  current: string;
  limit: string;
}

const MB = 1_048_576;

/** A quota ring: unlimited at 10,000 or more (unit-less only), fill capped at 100. */
export function gaugeOf(current: number, limit: number, unit?: 'MB'): Gauge {
  const c = num(current);
  const l = num(limit);
  const unlimited = unit === undefined && l >= 10_000;
  const raw = unlimited || l <= 0 ? 0 : (c / l) * 100;
  const fill = Math.max(0, Math.min(100, Number.isFinite(raw) ? raw : 0));
  const color = fill > 90 ? GAUGE_RED : fill > 70 ? GAUGE_ORANGE : GAUGE_GREEN;
  const show = (v: number) => (unit === 'MB' ? Math.round(v / MB).toLocaleString() : grouped(v));
  return {
    unlimited,
    fill,
    color,
    current: show(c),
    limit: unlimited ? '∞' : unit === 'MB' ? `${show(l)} MB` : show(l),
  };
}

export interface FleetAgent {
  id: string;
  name: string;
  status: string;
  isOnline: boolean;
  provider: string;
  machineName: string;
  kind: string;
  assignments: unknown[];
}

/** Registered agents, revoked ones left out. */
export function readAgents(raw: readonly unknown[]): FleetAgent[] {
  return raw.filter(isObject).flatMap((a) => {
    if (a.status === 'revoked') return [];
    return [
      {
        id: str(a.id),
        name: str(a.name),
        status: str(a.status),
        isOnline: a.isOnline === true,
        provider: str(a.provider),
        machineName: str(a.machineName),
        kind: str(a.kind),
        assignments: Array.isArray(a.assignments) ? a.assignments : [],
      },
    ];
  });
}

const sameName = (a: unknown, b: string) => typeof a === 'string' && b !== '' && a.toLowerCase() === b.toLowerCase();

/** The projects where an agent is live, each once, in the order of the live entries. */
export function liveProjectsOf(agent: Pick<FleetAgent, 'id' | 'name'>, live: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const entry of live) {
    if (!isObject(entry) || !isObject(entry.data)) continue;
    const d = entry.data;
    const project = entry.projectName;
    if (d.isAgent !== true || typeof project !== 'string' || project === '') continue;
    const listed = Array.isArray(d.agents) ? d.agents.filter(isObject) : [];
    const hasId = typeof d.agentId === 'string' && d.agentId !== '';
    const matches =
      (hasId && d.agentId === agent.id) ||
      listed.some((a) => (typeof a.agentId === 'string' && a.agentId !== '' ? a.agentId === agent.id : sameName(a.agentName, agent.name))) ||
      (!hasId && listed.length === 0 && sameName(d.agentName, agent.name));
    if (matches && !out.includes(project)) out.push(project);
  }
  return out;
}

/** The fleet card's projects line. */
export function fleetProjectsLine(live: readonly string[], assignments: number): string {
  if (live.length > 0) return `Live in ${live.join(', ')}`;
  if (assignments > 0) return `${assignments} ${assignments === 1 ? 'project' : 'projects'} assigned`;
  return 'No projects';
}

const AUDIT_ICONS: Record<string, string> = {
  'message.send': '💬',
  'task.create': '📋',
  'task.update': '✅',
  'task.delete': '🗑️',
  'agent.register': '🤖',
  'api_key.create': '🔑',
  'attachment.upload': '📎',
  'webhook.create': '🔗',
};

export function auditIcon(action: string): string {
  return AUDIT_ICONS[action] ?? '●';
}

/** `api_key.create` reads "Api_key create". */
export function auditActionText(action: string): string {
  const spaced = action.replaceAll('.', ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function auditSubject(entry: Record<string, unknown>): string {
  const d = isObject(entry.details) ? entry.details : {};
  for (const v of [d.name, d.title, d.projectName, entry.resourceType]) {
    if (typeof v === 'string' && v !== '') return v;
  }
  return '';
}

export function auditActor(actorType: unknown): string {
  return actorType === 'system' ? 'System' : actorType === 'apiKey' ? 'API Key' : 'User';
}

/**
 * Integer with the locale's digit grouping. A count at the safe-integer bound was cut to
 * it by `num`: it reads as that bound followed by "+", never as an exact figure.
 */
export function grouped(v: number): string {
  const n = num(v);
  return n >= Number.MAX_SAFE_INTEGER ? `${n.toLocaleString()}+` : n.toLocaleString();
}

/** The plan id shown capitalised: "team" reads "Team". */
export function capitalised(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

export const RANGES = [
  { id: '1d', label: 'Today' },
  { id: '7d', label: '7 days' },
  { id: '30d', label: '30 days' },
] as const;

export type RangeId = (typeof RANGES)[number]['id'];

/** The SVG path through a series scaled into a 100 × 40 box, highest value at the top. */
export function sparkPath(values: number[]): string {
  const lo = Math.min(...values);
  const span = Math.max(...values) - lo;
  return values
    .map((v, i) => {
      const x = (i / (values.length - 1)) * 100;
      // A flat series sits at mid-height, except one of zeros: nothing happened, so the line lies on the floor.
      const y = span > 0 ? 38 - ((v - lo) / span) * 36 : lo === 0 ? 38 : 20;
      return `${i ? 'L' : 'M'}${x.toFixed(2)},${y.toFixed(2)}`;
    })
    .join('');
}
