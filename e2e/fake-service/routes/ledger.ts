// The client ledger of organisations whose plan includes it: each project is a client,
// and the usage events that runs report against it (routes/credentials.ts) are its
// spend. The month's clients report, one client's ledger in JSON, and its monthly
// report as a CSV or PDF file named in Content-Disposition. Organisation admins only.
import type { Model, Org, Project } from '../model.ts';
import { HttpError, envelope, fail, validationError, type Reply } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { resolveProject } from '../seed.ts';
import type { FakeService } from '../server.ts';
import { forbidden, notFound, requireUser } from '../session.ts';
import { writePdf } from '../pdf.ts';
import { usageOf } from './credentials.ts';
import { clientLedgerEnabled, memberOrg } from './orgs.ts';
import { tasksOf } from './tasks.ts';

const MONTH = /^\d{4}-(0[1-9]|1[0-2])$/;

interface Spend {
  at: string;
  provider: string;
  model: string;
  agentName: string;
  inputTokens: number;
  outputTokens: number;
  costCents: number;
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.round(v) : 0);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

function previousMonth(month: string): string {
  const [y, m] = month.split('-').map(Number) as [number, number];
  return m === 1 ? `${y - 1}-12` : `${y}-${String(m - 1).padStart(2, '0')}`;
}

function spendOf(model: Model, project: Project, month: string): Spend[] {
  return usageOf(model)
    .filter((u) => u.projectId === project.id && u.at.startsWith(month))
    .map((u) => ({
      at: u.at,
      provider: text(u.event.provider) || 'unknown',
      model: text(u.event.model),
      agentName: text(u.event.agentName) || 'Unknown agent',
      inputTokens: count(u.event.inputTokens),
      outputTokens: count(u.event.outputTokens),
      costCents: count(u.event.costCents),
    }))
    .sort((a, b) => a.at.localeCompare(b.at));
}

const sum = (rows: Spend[], field: 'inputTokens' | 'outputTokens' | 'costCents') => rows.reduce((a, r) => a + r[field], 0);

function taskCount(model: Model, project: Project, month: string): number {
  return [...tasksOf(model).values()].filter((t) => t.projectId === project.id && t.createdAt.startsWith(month)).length;
}

function clientDetail(model: Model, project: Project, month: string) {
  const rows = spendOf(model, project, month);
  const daily = new Map<string, { date: string; costCents: number; callCount: number }>();
  const agents = new Map<string, { agentName: string; provider: string; inputTokens: number; outputTokens: number; callCount: number; costCents: number }>();
  for (const r of rows) {
    const date = r.at.slice(0, 10);
    const day = daily.get(date) ?? { date, costCents: 0, callCount: 0 };
    day.costCents += r.costCents;
    day.callCount += 1;
    daily.set(date, day);
    const key = `${r.agentName}\n${r.provider}`;
    const agent = agents.get(key) ?? { agentName: r.agentName, provider: r.provider, inputTokens: 0, outputTokens: 0, callCount: 0, costCents: 0 };
    agent.inputTokens += r.inputTokens;
    agent.outputTokens += r.outputTokens;
    agent.callCount += 1;
    agent.costCents += r.costCents;
    agents.set(key, agent);
  }
  return {
    projectId: project.id,
    projectName: project.name,
    month,
    totalCostCents: sum(rows, 'costCents'),
    totalInputTokens: sum(rows, 'inputTokens'),
    totalOutputTokens: sum(rows, 'outputTokens'),
    taskCount: taskCount(model, project, month),
    daily: [...daily.values()],
    agents: [...agents.values()].sort((a, b) => b.costCents - a.costCents),
  };
}

const dollars = (cents: number) => (cents / 100).toFixed(2);

/** One CSV field, quoted when it holds a comma, a quote or a line break. */
const csvField = (v: string | number) => {
  const s = String(v);
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
};

function csvReport(model: Model, project: Project, month: string): string {
  const rows = spendOf(model, project, month);
  const lines = [['date', 'agent', 'provider', 'model', 'input_tokens', 'output_tokens', 'cost_usd']];
  for (const r of rows) lines.push([r.at.slice(0, 10), r.agentName, r.provider, r.model, String(r.inputTokens), String(r.outputTokens), dollars(r.costCents)]);
  lines.push(['total', '', '', '', String(sum(rows, 'inputTokens')), String(sum(rows, 'outputTokens')), dollars(sum(rows, 'costCents'))]);
  return lines.map((l) => l.map(csvField).join(',')).join('\r\n') + '\r\n';
}

function pdfReport(model: Model, project: Project, month: string): Buffer {
  const d = clientDetail(model, project, month);
  return writePdf([
    { text: `Tarrowby client report: ${project.name}`, size: 18 },
    { text: `Month: ${month}` },
    { text: `Total spend: $${dollars(d.totalCostCents)}` },
    { text: `Input tokens: ${d.totalInputTokens}   Output tokens: ${d.totalOutputTokens}   Tasks: ${d.taskCount}` },
    { text: 'Per agent', size: 14 },
    ...(d.agents.length
      ? d.agents.map((a) => ({ text: `${a.agentName} (${a.provider}): ${a.callCount} calls, $${dollars(a.costCents)}` }))
      : [{ text: 'No usage recorded for this month.' }]),
  ]);
}

function fileName(project: Project, month: string, format: string): string {
  const slug = project.name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'client';
  return `tarrowby-${slug}-${month}.${format}`;
}

export function register(router: Router, model: Model): void {
  const ledgerOrg = (ctx: Ctx): Org => {
    const user = requireUser(model, ctx);
    const org = memberOrg(model, ctx, user);
    if (!clientLedgerEnabled(org)) throw new HttpError(fail(402, 'PLAN_REQUIRED', 'Tarrowby is not enabled for this organization.'));
    const role = org.members.get(user.id);
    if (role !== 'owner' && role !== 'admin') throw forbidden('Only organization admins can read client reports.');
    return org;
  };
  const monthOf = (ctx: Ctx) => {
    const month = ctx.query.get('month') ?? '';
    if (!MONTH.test(month)) throw validationError([{ path: ['month'], message: 'month must be a calendar month, YYYY-MM.' }]);
    return month;
  };
  const clientsOf = (org: Org) => [...model.projects.values()].filter((p) => p.orgId === org.id);

  router.get('/api/orgs/:orgId/reports/clients', (ctx) => {
    const org = ledgerOrg(ctx);
    const month = monthOf(ctx);
    const before = previousMonth(month);
    const clients = clientsOf(org).map((project) => {
      const rows = spendOf(model, project, month);
      return {
        projectId: project.id,
        projectName: project.name,
        providers: [...new Set(rows.map((r) => r.provider))],
        taskCount: taskCount(model, project, month),
        messageCount: (model.messages.get(project.id) ?? []).filter((m) => m.createdAt.startsWith(month)).length,
        mtdCostCents: sum(rows, 'costCents'),
        previousMonthCostCents: sum(spendOf(model, project, before), 'costCents'),
      };
    });
    return envelope({ month, clients, totalCostCents: clients.reduce((a, c) => a + c.mtdCostCents, 0) });
  });

  router.get('/api/orgs/:orgId/reports/client/:projectId', (ctx): Reply => {
    const org = ledgerOrg(ctx);
    const month = monthOf(ctx);
    const project = clientsOf(org).find((p) => p.id === ctx.params.projectId);
    if (!project) throw notFound('Client project not found.');
    const format = ctx.query.get('format') ?? 'json';
    const disposition = { 'Content-Disposition': `attachment; filename="${fileName(project, month, format)}"` };
    switch (format) {
      case 'json':
        return envelope(clientDetail(model, project, month));
      case 'csv':
        return { status: 200, text: csvReport(model, project, month), contentType: 'text/csv; charset=utf-8', headers: disposition };
      case 'pdf':
        return { status: 200, bytes: pdfReport(model, project, month), contentType: 'application/pdf', headers: disposition };
      default:
        throw validationError([{ path: ['format'], message: 'format must be json, csv or pdf.' }]);
    }
  });
}

export interface SeedUsage {
  project: string;
  agentName: string;
  provider: string;
  model?: string;
  inputTokens?: number;
  outputTokens?: number;
  costCents?: number;
  /** When the run reported it: an ISO time, or days before now (noon UTC); now by default. */
  at?: string;
  daysAgo?: number;
}

function seededAt(item: SeedUsage): string {
  if (item.at) return new Date(item.at).toISOString();
  if (item.daysAgo === undefined) return new Date().toISOString();
  const d = new Date();
  d.setUTCDate(d.getUTCDate() - item.daysAgo);
  d.setUTCHours(12, 0, 0, 0);
  return new Date(Math.min(d.getTime(), Date.now())).toISOString();
}

export function mount(service: FakeService): void {
  // Usage as runs would have reported it, at any time (last month's spend included).
  service.registerSeeder('usage', (model, items) =>
    (items as SeedUsage[]).map((item) => {
      const project = resolveProject(model, item.project);
      const { project: _, at: __, daysAgo: ___, ...event } = item;
      const at = seededAt(item);
      usageOf(model).push({ projectId: project.id, userId: project.ownerId, event: { eventType: 'response', ...event }, at });
      return { projectId: project.id, at };
    }),
  );
}
