// One client's ledger for a month: its totals as tiles, the daily spend chart and the
// spend per agent. It replaces the client list until "Back to clients"; the exports and
// the key dialog stay with the list's owner, which passes them in.
import { useEffect, useState } from 'react';
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { ArrowLeft, Download, KeyRound } from 'lucide-react';
import { Button } from '@/ui/Button';
import { ErrorLine } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { errorText } from '@/lib/errorText';
import { useLatestLoads } from '@/lib/latestLoads';
import { fetchClientDetail } from './ledgerApi';
import { money, type ClientDetail, type ClientRow, type DailySpend, type ReportFormat } from './ledgerRules';
import { card, PALETTE } from './palette';
import { grouped } from './rules';

export interface LedgerActions {
  exportReport: (client: ClientRow, format: ReportFormat) => void;
  isExporting: (client: ClientRow, format: ReportFormat) => boolean;
  openKeys: (client: ClientRow) => void;
}

const dollars = (v: unknown, decimals: number) => `$${(typeof v === 'number' && Number.isFinite(v) ? v : 0).toFixed(decimals)}`;

function DailySpendChart({ daily }: { daily: DailySpend[] }) {
  const data = daily.map((d) => ({ date: d.date, spend: d.costCents / 100 }));
  return (
    <div className={card} data-testid="daily-spend">
      <h4 className="mb-3 text-sm font-medium">Daily spend</h4>
      <ResponsiveContainer width="100%" height={220}>
        <AreaChart data={data} margin={{ top: 8, right: 8, bottom: 0, left: -8 }}>
          <defs>
            <linearGradient id="ledger-spend" x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor={PALETTE.primary} stopOpacity={0.4} />
              <stop offset="100%" stopColor={PALETTE.primary} stopOpacity={0} />
            </linearGradient>
          </defs>
          <CartesianGrid strokeDasharray="3 3" stroke="hsl(var(--border, 220 13% 30%))" opacity={0.4} />
          <XAxis dataKey="date" tickFormatter={(d: string) => String(d).slice(5)} tick={{ fontSize: 11 }} />
          {/* The ticks read whole dollars, so they sit on whole dollars: fractional ticks
              of a month under $2 would read "$0 $0 $1 $1 $1". */}
          <YAxis allowDecimals={false} tickFormatter={(v: number) => dollars(v, 0)} tick={{ fontSize: 11 }} />
          <Tooltip formatter={(v) => [dollars(v, 2), 'Spend']} />
          <Area type="monotone" dataKey="spend" name="Spend" stroke={PALETTE.primary} fill="url(#ledger-spend)" strokeWidth={2} isAnimationActive={false} />
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}

function Tile({ label, value, highlight = false }: { label: string; value: string; highlight?: boolean }) {
  return (
    <div className={cn(card, highlight && 'border-primary/50 bg-primary/10')} data-testid="ledger-tile">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className={cn('mt-1 text-xl font-semibold tabular-nums', highlight && 'text-primary')}>{value}</div>
    </div>
  );
}

function AgentTable({ agents }: { agents: ClientDetail['agents'] }) {
  return (
    <div className={card} data-testid="agent-spend">
      <h4 className="mb-3 text-sm font-medium">Per-agent breakdown</h4>
      {agents.length === 0 ? (
        <p className="text-sm text-muted-foreground">No usage recorded for this month.</p>
      ) : (
        <table className="w-full text-sm">
          <thead className="text-left text-xs text-muted-foreground">
            <tr>
              <th className="py-1 font-medium">Agent</th>
              <th className="py-1 font-medium">Provider</th>
              <th className="py-1 text-right font-medium">Input</th>
              <th className="py-1 text-right font-medium">Output</th>
              <th className="py-1 text-right font-medium">Calls</th>
              <th className="py-1 text-right font-medium">Spend</th>
            </tr>
          </thead>
          <tbody className="tabular-nums">
            {agents.map((a, i) => (
              <tr key={i} className="border-t border-border">
                <td className="py-1.5">{a.agentName}</td>
                <td className="py-1.5 text-muted-foreground">{a.provider}</td>
                <td className="py-1.5 text-right">{grouped(a.inputTokens)}</td>
                <td className="py-1.5 text-right">{grouped(a.outputTokens)}</td>
                <td className="py-1.5 text-right">{grouped(a.callCount)}</td>
                <td className="py-1.5 text-right font-medium">{money(a.costCents)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function ClientLedger({
  orgId,
  month,
  client,
  actions,
  exportError,
  onBack,
}: {
  orgId: string;
  month: string;
  client: ClientRow;
  actions: LedgerActions;
  exportError: string | null;
  onBack: () => void;
}) {
  const [detail, setDetail] = useState<ClientDetail | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const detailLoads = useLatestLoads();

  useEffect(() => {
    // An answer that arrives after the ledger was left (or reopened) is dropped.
    const ticket = detailLoads.begin();
    setLoading(true);
    setError(null);
    fetchClientDetail(orgId, client.projectId, month).then(
      (d) => ticket.current && setDetail(d),
      (e: unknown) => ticket.current && setError(errorText(e)),
    ).finally(() => ticket.current && setLoading(false));
  }, [orgId, client.projectId, month, detailLoads]);

  return (
    <div className="space-y-4" data-testid="client-ledger">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex items-center gap-2">
          <Button variant="ghost" size="icon" title="Back to clients" aria-label="Back to clients" onClick={onBack}>
            <ArrowLeft className="h-4 w-4" />
          </Button>
          <div>
            <h3 className="font-semibold">{client.projectName}</h3>
            <p className="text-xs text-muted-foreground">Tarrowby · {month}</p>
          </div>
        </div>
        <div className="flex flex-wrap gap-2">
          <Button size="sm" variant="outline" disabled={actions.isExporting(client, 'csv')} onClick={() => actions.exportReport(client, 'csv')}>
            <Download className="h-4 w-4" /> Export CSV
          </Button>
          <Button size="sm" variant="outline" disabled={actions.isExporting(client, 'pdf')} onClick={() => actions.exportReport(client, 'pdf')}>
            <Download className="h-4 w-4" /> Export PDF
          </Button>
          <Button size="sm" variant="outline" onClick={() => actions.openKeys(client)}>
            <KeyRound className="h-4 w-4" /> API Keys
          </Button>
        </div>
      </div>
      <ErrorLine text={error ?? exportError} />
      {loading && !detail ? (
        <div className="space-y-3">
          <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
            {[0, 1, 2, 3].map((i) => (
              <div key={i} className={cn(card, 'h-20 animate-pulse bg-muted/40')} />
            ))}
          </div>
          <div className={cn(card, 'h-56 animate-pulse bg-muted/40')} />
        </div>
      ) : detail ? (
        <>
          <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
            <Tile label="Total Spend" value={money(detail.totalCostCents)} highlight />
            <Tile label="Input Tokens" value={grouped(detail.totalInputTokens)} />
            <Tile label="Output Tokens" value={grouped(detail.totalOutputTokens)} />
            <Tile label="Tasks" value={grouped(detail.taskCount)} />
          </div>
          {detail.daily.length > 0 && <DailySpendChart daily={detail.daily} />}
          <AgentTable agents={detail.agents} />
        </>
      ) : null}
    </div>
  );
}
