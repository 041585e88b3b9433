// The Tarrowby ledger at the head of the operations console: every client project's
// spend for a calendar month, each client's own ledger, its monthly report as CSV or
// PDF, and its client API keys. It owns the month, the summary, the open client, the
// key dialog and the exports in progress.
import { useCallback, useEffect, useState } from 'react';
import { Download, KeyRound, RefreshCw } from 'lucide-react';
import { Button } from '@/ui/Button';
import { ErrorLine, Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { errorText } from '@/lib/errorText';
import { useLatestLoads } from '@/lib/latestLoads';
import { saveBytes } from '@/lib/saveBytes';
import { useOncePerKey } from '@/ui/useAction';
import { ClientKeysDialog } from './ClientKeysDialog';
import { ClientLedger, type LedgerActions } from './ClientLedger';
import { downloadClientReport, fetchClientSummary } from './ledgerApi';
import { changeVsLastMonth, currentMonth, isMonth, money, type ChangeTone, type ClientRow, type ClientSummary } from './ledgerRules';
import { card } from './palette';

const TONE: Record<ChangeTone, string> = { rise: 'text-orange-500', fall: 'text-emerald-500', equal: 'text-muted-foreground' };

function ClientRowView({ client, actions, onOpen }: { client: ClientRow; actions: LedgerActions; onOpen: () => void }) {
  const change = changeVsLastMonth(client.mtdCostCents, client.previousMonthCostCents);
  return (
    <tr className="border-t border-border" data-testid="ledger-client">
      <td className="py-2">
        <button type="button" className="font-medium hover:underline" onClick={onOpen}>
          {client.projectName}
        </button>
        <div className="font-mono text-[11px] text-muted-foreground">{client.projectId.slice(0, 8)}</div>
      </td>
      <td className="py-2 text-muted-foreground">{client.providers.length ? client.providers.join(' / ') : '—'}</td>
      <td className="py-2 text-right tabular-nums">{client.taskCount}</td>
      <td className="py-2 text-right tabular-nums">{client.messageCount}</td>
      <td className="py-2 text-right tabular-nums">
        <div className="font-medium">{money(client.mtdCostCents)}</div>
        {change && (
          <div className={cn('text-[11px]', TONE[change.tone])} data-testid="ledger-change">
            {change.text}
          </div>
        )}
      </td>
      <td className="py-2">
        <div className="flex justify-end gap-1">
          <Button size="sm" variant="ghost" onClick={onOpen}>
            View ledger
          </Button>
          <Button size="sm" variant="ghost" title="Export CSV" disabled={actions.isExporting(client, 'csv')} onClick={() => actions.exportReport(client, 'csv')}>
            CSV
          </Button>
          <Button
            size="icon"
            variant="ghost"
            title="Export PDF"
            aria-label="Export PDF"
            disabled={actions.isExporting(client, 'pdf')}
            onClick={() => actions.exportReport(client, 'pdf')}
          >
            <Download className="h-4 w-4" />
          </Button>
          <Button size="icon" variant="ghost" title="Manage client API keys" aria-label="Manage client API keys" onClick={() => actions.openKeys(client)}>
            <KeyRound className="h-4 w-4" />
          </Button>
        </div>
      </td>
    </tr>
  );
}

function ClientTable({ summary, loading, month, actions, onOpen }: { summary: ClientSummary | null; loading: boolean; month: string; actions: LedgerActions; onOpen: (c: ClientRow) => void }) {
  if (loading && !summary) {
    return (
      <div className="space-y-2">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="h-10 animate-pulse rounded bg-muted/40" />
        ))}
      </div>
    );
  }
  if (!summary || summary.clients.length === 0) {
    return (
      <p className="py-4 text-sm text-muted-foreground">
        No client projects in this organization yet. Create a project per client to start tracking cost across providers.
      </p>
    );
  }
  const n = summary.clients.length;
  return (
    <>
      <div className="overflow-x-auto">
        <table className="w-full text-sm">
          <thead className="text-left text-xs text-muted-foreground">
            <tr>
              <th className="py-1 font-medium">Client</th>
              <th className="py-1 font-medium">Providers</th>
              <th className="py-1 text-right font-medium">Tasks</th>
              <th className="py-1 text-right font-medium">Messages</th>
              <th className="py-1 text-right font-medium">MTD Spend</th>
              <th className="py-1 text-right font-medium">Actions</th>
            </tr>
          </thead>
          <tbody>
            {summary.clients.map((c, i) => (
              <ClientRowView key={c.projectId || i} client={c} actions={actions} onOpen={() => onOpen(c)} />
            ))}
          </tbody>
        </table>
      </div>
      <div className="mt-2 flex items-center justify-between border-t border-border pt-2 text-sm" data-testid="ledger-footer">
        <span className="text-muted-foreground">
          {n} {n === 1 ? 'client' : 'clients'} · {month}
        </span>
        <span>
          Total: <span className="font-semibold tabular-nums">{money(summary.totalCostCents)}</span>
        </span>
      </div>
    </>
  );
}

export function TarrowbyLedger({ orgId }: { orgId: string }) {
  const [month, setMonth] = useState(currentMonth);
  // What the field holds: where the browser has no month picker it is a text field, and a
  // half-typed month is kept there without asking the service for it.
  const [draft, setDraft] = useState(month);
  // The rows with the month they are for: while a new month loads, or when its load fails,
  // the rows on screen are still the previous month's, and they are named and exported so.
  const [shown, setShown] = useState<{ month: string; summary: ClientSummary } | null>(null);
  const summary = shown?.summary ?? null;
  const rowsMonth = shown?.month ?? month;
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<ClientRow | null>(null);
  const [keysFor, setKeysFor] = useState<ClientRow | null>(null);
  const [exporting, setExporting] = useState<ReadonlySet<string>>(new Set());
  // Only the latest request may change the list: an answer for a month the user has
  // already left must not overwrite the one asked for since.
  const summaryLoads = useLatestLoads();
  const oncePerExport = useOncePerKey();

  const load = useCallback(async () => {
    const ticket = summaryLoads.begin();
    setLoading(true);
    setError(null);
    try {
      const next = await fetchClientSummary(orgId, month);
      if (ticket.current) setShown({ month, summary: next });
    } catch (e) {
      if (ticket.current) setError(errorText(e));
    } finally {
      if (ticket.current) setLoading(false);
    }
  }, [orgId, month, summaryLoads]);

  useEffect(() => {
    void load();
  }, [load]);

  const exportKey = (c: ClientRow, format: string) => `${c.projectId}\n${format}`;
  const actions: LedgerActions = {
    isExporting: (c, format) => exporting.has(exportKey(c, format)),
    openKeys: setKeysFor,
    exportReport: (c, format) => {
      const key = exportKey(c, format);
      void oncePerExport(key, async () => {
        setExporting((s) => new Set(s).add(key));
        setError(null);
        try {
          const file = await downloadClientReport(orgId, c.projectId, rowsMonth, format);
          saveBytes(file.bytes, file.name);
        } catch (e) {
          setError(errorText(e));
        } finally {
          setExporting((s) => {
            const next = new Set(s);
            next.delete(key);
            return next;
          });
        }
      });
    },
  };

  return (
    <section className={cn(card, 'space-y-3')} data-testid="tarrowby-ledger">
      {open ? (
        <ClientLedger orgId={orgId} month={rowsMonth} client={open} actions={actions} exportError={error} onBack={() => setOpen(null)} />
      ) : (
        <>
          <div className="flex flex-wrap items-start justify-between gap-3">
            <div>
              <h3 className="font-semibold">Clients</h3>
              <p className="text-xs text-muted-foreground">Monthly cost ledger across every provider used this month.</p>
            </div>
            <div className="flex items-center gap-2">
              <Input
                type="month"
                aria-label="Month"
                className="h-9 w-40"
                placeholder="YYYY-MM"
                value={draft}
                onChange={(e) => {
                  const next = e.target.value === '' ? currentMonth() : e.target.value;
                  setDraft(next);
                  if (isMonth(next)) setMonth(next);
                }}
              />
              <Button variant="outline" size="icon" title="Refresh" aria-label="Refresh" onClick={() => void load()}>
                <RefreshCw className={cn('h-4 w-4', loading && 'animate-spin')} />
              </Button>
            </div>
          </div>
          <ErrorLine text={error} />
          <ClientTable summary={summary} loading={loading} month={rowsMonth} actions={actions} onOpen={setOpen} />
        </>
      )}
      {keysFor && <ClientKeysDialog client={keysFor} onClose={() => setKeysFor(null)} />}
    </section>
  );
}
