// The client ledger's rules, apart from its drawing: the month it shows, how money and
// the change against last month read, the name an exported report is saved under, the
// reading of the service's reports into finite numbers, and which client keys a save
// sends. Pure functions, so tables of cases pin them.
import { isObject } from '@/lib/json';
import { num } from './rules';

/** The current calendar month in UTC, "YYYY-MM": the service counts spend by UTC day. */
export function currentMonth(now: Date = new Date()): string {
  return `${now.getUTCFullYear()}-${String(now.getUTCMonth() + 1).padStart(2, '0')}`;
}

/** A calendar month as the month field gives it: "YYYY-MM". */
export const isMonth = (text: string): boolean => /^\d{4}-(0[1-9]|1[0-2])$/.test(text);

/** Cents as dollars with exactly two decimals and no thousands separators: 1234 → "$12.34". */
export function money(cents: number): string {
  return `$${(num(cents) / 100).toFixed(2)}`;
}

export type ChangeTone = 'rise' | 'fall' | 'equal';

/**
 * This month's spend against last month's, or null when last month had none (no base to
 * compare with). A rise is written with "+", a fall with its own minus sign.
 */
export function changeVsLastMonth(mtdCents: number, previousCents: number): { text: string; tone: ChangeTone } | null {
  const mtd = num(mtdCents);
  const previous = num(previousCents);
  if (!(previous > 0)) return null;
  const percent = Math.round(((mtd - previous) / previous) * 100);
  const tone: ChangeTone = mtd > previous ? 'rise' : mtd < previous ? 'fall' : 'equal';
  return { text: `${mtd >= previous ? '+' : ''}${percent}% vs last mo`, tone };
}

export type ReportFormat = 'csv' | 'pdf';

/** The name from `Content-Disposition`'s filename="...", else "report-<month>.<format>". */
export function reportFileName(contentDisposition: string | null, month: string, format: ReportFormat): string {
  const quoted = /filename="([^"]+)"/i.exec(contentDisposition ?? '');
  return quoted ? quoted[1]! : `report-${month}.${format}`;
}

export interface ClientRow {
  projectId: string;
  projectName: string;
  providers: string[];
  taskCount: number;
  messageCount: number;
  mtdCostCents: number;
  previousMonthCostCents: number;
}

export interface ClientSummary {
  clients: ClientRow[];
  totalCostCents: number;
}

export interface DailySpend {
  date: string;
  costCents: number;
  callCount: number;
}

export interface AgentSpend {
  agentName: string;
  provider: string;
  inputTokens: number;
  outputTokens: number;
  callCount: number;
  costCents: number;
}

export interface ClientDetail {
  totalCostCents: number;
  totalInputTokens: number;
  totalOutputTokens: number;
  taskCount: number;
  daily: DailySpend[];
  agents: AgentSpend[];
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const objects = (v: unknown) => (Array.isArray(v) ? v.filter(isObject) : []);

/** The clients report's `data`; anything malformed reads as no clients and zeros. */
export function readClientSummary(raw: unknown): ClientSummary {
  const o = isObject(raw) ? raw : {};
  return {
    clients: objects(o.clients).map((c) => ({
      projectId: str(c.projectId),
      projectName: str(c.projectName),
      providers: Array.isArray(c.providers) ? c.providers.filter((p): p is string => typeof p === 'string' && p !== '') : [],
      taskCount: num(c.taskCount),
      messageCount: num(c.messageCount),
      mtdCostCents: num(c.mtdCostCents),
      previousMonthCostCents: num(c.previousMonthCostCents),
    })),
    totalCostCents: num(o.totalCostCents),
  };
}

/** One client's report in JSON; lists in the order received. */
export function readClientDetail(raw: unknown): ClientDetail {
  const o = isObject(raw) ? raw : {};
  return {
    totalCostCents: num(o.totalCostCents),
    totalInputTokens: num(o.totalInputTokens),
    totalOutputTokens: num(o.totalOutputTokens),
    taskCount: num(o.taskCount),
    daily: objects(o.daily).map((d) => ({ date: str(d.date), costCents: num(d.costCents), callCount: num(d.callCount) })),
    agents: objects(o.agents).map((a) => ({
      agentName: str(a.agentName),
      provider: str(a.provider),
      inputTokens: num(a.inputTokens),
      outputTokens: num(a.outputTokens),
      callCount: num(a.callCount),
      costCents: num(a.costCents),
    })),
  };
}

export type ClientKeyProvider = 'anthropic' | 'openai' | 'google' | 'custom';

export const CLIENT_KEY_FIELDS: ReadonlyArray<{ provider: ClientKeyProvider; label: string; hint: string; placeholder: string }> = [
  { provider: 'anthropic', label: 'Anthropic API key', hint: "Used by Claude Code agents on this client's project.", placeholder: 'sk-ant-...' },
  { provider: 'openai', label: 'OpenAI API key', hint: 'Used by Codex and GPT-based agents.', placeholder: 'sk-proj-...' },
  { provider: 'google', label: 'Google AI API key', hint: 'Used by Gemini agents.', placeholder: 'AIza...' },
  { provider: 'custom', label: 'Custom provider key', hint: 'Used by custom HTTP agent templates that reference $CUSTOM_KEY.', placeholder: '...' },
];

/** The keys a save sends: each field's trimmed text that is not empty; null when none is. */
export function keysToSave(fields: Partial<Record<ClientKeyProvider, string>>): Partial<Record<ClientKeyProvider, string>> | null {
  const out: Partial<Record<ClientKeyProvider, string>> = {};
  for (const { provider } of CLIENT_KEY_FIELDS) {
    const text = (fields[provider] ?? '').trim();
    if (text) out[provider] = text;
  }
  return Object.keys(out).length ? out : null;
}
