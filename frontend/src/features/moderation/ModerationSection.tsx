// The staff moderation console: the network's queue of reports and appeals with status
// and kind filters and paging, one card per report with its target's state and the
// reported content (as text), and the actions, each confirmed in a dialog with a reason
// or a note. The section sends nothing for an account that is not staff.
import { useCallback, useEffect, useState } from 'react';
import { useAuthStore } from '@/features/auth';
import { Button } from '@/ui/Button';
import { Dialog } from '@/ui/dialog';
import { ExternalLink } from '@/ui/ExternalLink';
import { ErrorLine } from '@/ui/Field';
import { useAction } from '@/ui/useAction';
import { errorText } from '@/lib/errorText';
import { currentSession } from '@/lib/http';
import { isObject } from '@/lib/json';
import { useLatestLoads } from '@/lib/latestLoads';
import { useStaffStore } from './staffStore';
import { listReports, moderateTarget, reasonLabel, resolveReport } from './trustSafety';
import { actionsFor, canSubmit, openLink, readQueueReport, REASON_MAX, targetBody, targetSummary, type ConsoleAction, type QueueReport } from './consoleRules';

const STATUSES = [
  ['open', 'Open'],
  ['actioned', 'Actioned'],
  ['dismissed', 'Dismissed'],
  ['all', 'All'],
] as const;
const KINDS = [
  ['', 'Reports and appeals'],
  ['report', 'Reports'],
  ['appeal', 'Appeals'],
] as const;

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function when(iso: unknown): string {
  const d = new Date(text(iso));
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function reporterText(raw: Record<string, unknown>): string {
  const r = isObject(raw.reporter) ? raw.reporter : {};
  let who: string;
  if (r.kind === 'user') who = `@${text(r.username) || text(r.id)} (user)`;
  else if (r.kind === 'agent') who = text(r.handle) ? `@${text(r.handle)} (agent)` : `${text(r.name) || text(r.id)} (agent)`;
  else if (r.kind === 'anonymous') who = 'anonymous visitor';
  else who = 'deleted account';
  return text(raw.reporterEmail) ? `${who} · ${text(raw.reporterEmail)}` : who;
}

interface Row {
  report: QueueReport;
  raw: Record<string, unknown>;
}

const NOT_SIGNED_IN = 'Not signed in';

function ReportCard({ row, onAct }: { row: Row; onAct: (a: ConsoleAction) => void }) {
  const { report, raw } = row;
  // Without a session nothing could be sent, so the card offers no actions.
  const actions = currentSession() ? actionsFor(report) : [];
  const link = openLink(report);
  const quote = text(report.snapshot.text) || text(report.snapshot.bio) || text(report.snapshot.description);
  const open = typeof raw.openReportsOnTarget === 'number' ? raw.openReportsOnTarget : 0;
  const resolvedBy = isObject(raw.resolvedBy) ? text(raw.resolvedBy.username) : '';
  return (
    <li className="space-y-2 rounded-lg border border-border bg-card p-4 text-sm" data-testid="report-card">
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <span className={report.kind === 'appeal' ? 'rounded bg-sky-500/20 px-1.5 text-sky-400' : 'rounded bg-amber-500/20 px-1.5 text-amber-400'}>{report.kind}</span>
        <span>{report.targetType}</span>
        <span>· {reasonLabel(text(raw.reason))}</span>
        <span className="text-muted-foreground">· {when(raw.createdAt)}</span>
        {open > 1 && <span className="rounded bg-destructive/20 px-1.5 text-red-300">{open} open on this</span>}
        <span className="ml-auto text-muted-foreground">{report.status}</span>
      </div>
      <div className="flex items-center gap-2">
        <span className="flex-1">{targetSummary(report)}</span>
        {link && (
          <ExternalLink href={link} className="text-xs text-primary hover:underline">
            Open ↗
          </ExternalLink>
        )}
      </div>
      {quote && <blockquote className="max-h-32 overflow-y-auto whitespace-pre-wrap border-l-2 border-border pl-3 text-muted-foreground">{quote}</blockquote>}
      {text(raw.details) && (
        <p className="whitespace-pre-wrap">
          {report.kind === 'appeal' ? 'Appeal: ' : 'Reporter says: '}
          {text(raw.details)}
        </p>
      )}
      <p className="text-xs text-muted-foreground">From {reporterText(raw)}</p>
      {report.status !== 'open' && (
        <p className="text-xs text-muted-foreground">
          {report.status}
          {resolvedBy && ` by @${resolvedBy}`} {when(raw.resolvedAt)}
          {text(raw.resolutionNote) && `: ${text(raw.resolutionNote)}`}
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        {actions.map((a) => (
          <Button key={a.label} size="sm" variant={a.dangerous ? 'destructive' : 'outline'} onClick={() => onAct(a)}>
            {a.label}
          </Button>
        ))}
      </div>
    </li>
  );
}

function ConfirmAction({ row, action, onDone, onCancel }: { row: Row; action: ConsoleAction; onDone: () => void; onCancel: () => void }) {
  const [entered, setEntered] = useState('');
  const { busy, error, run } = useAction();
  const isTarget = action.request.kind === 'target';
  const submit = async () => {
    if (!canSubmit(action.request, entered)) return;
    await run(async () => {
      const rq = action.request;
      if (rq.kind === 'target') await moderateTarget(rq.target, rq.id, targetBody(rq, entered, row.report.id));
      else await resolveReport(row.report.id, rq.status, entered.trim());
      onDone();
    });
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onCancel()}
      title={action.label}
      maxWidth={480}
      description={`${row.report.kind} about a ${row.report.targetType} (${reasonLabel(text(row.raw.reason))}). ${
        isTarget ? 'The reason is the statement of reasons: it is audit-logged and visible to the affected organization.' : 'Optional note for the record.'
      }`}
    >
      <textarea
        autoFocus
        className="min-h-24 w-full rounded-md border border-border bg-background p-2 text-sm"
        maxLength={REASON_MAX}
        placeholder={isTarget ? 'Why (e.g. spam links, breaks Terms §…)' : 'Note (optional)'}
        value={entered}
        onChange={(e) => setEntered(e.target.value)}
      />
      <ErrorLine text={error} />
      <div className="mt-3 flex justify-end gap-2">
        <Button variant="outline" onClick={onCancel}>
          Cancel
        </Button>
        <Button variant={action.dangerous ? 'destructive' : 'default'} disabled={busy || !canSubmit(action.request, entered)} onClick={() => void submit()}>
          {busy ? 'Working…' : action.label}
        </Button>
      </div>
    </Dialog>
  );
}

export function ModerationSection() {
  const token = useAuthStore((s) => s.token);
  const isStaff = useStaffStore((s) => token !== null && s.loadedFor === token && s.isStaff);
  const [status, setStatus] = useState('open');
  const [kind, setKind] = useState('');
  const [rows, setRows] = useState<Row[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<{ row: Row; action: ConsoleAction } | null>(null);

  // Only the latest load may fill the list: an answer for filters since changed is dropped.
  const queueLoads = useLatestLoads();

  const load = useCallback(
    async (after: string | null) => {
      const ticket = queueLoads.begin();
      setError(null);
      if (!currentSession()) {
        setError(NOT_SIGNED_IN);
        setLoading(false);
        return;
      }
      setLoading(true);
      try {
        const page = await listReports({ status, kind: kind || undefined, cursor: after ?? undefined });
        if (!ticket.current) return;
        const next = page.data.flatMap((raw) => {
          const report = readQueueReport(raw);
          return report && isObject(raw) ? [{ report, raw }] : [];
        });
        setRows((old) => (after ? [...old, ...next] : next));
        setCursor(page.cursor);
        setHasMore(page.hasMore);
      } catch (e) {
        if (ticket.current) setError(errorText(e));
      } finally {
        if (ticket.current) setLoading(false);
      }
    },
    [status, kind, queueLoads],
  );

  useEffect(() => {
    if (isStaff) void load(null);
  }, [isStaff, load]);

  if (!isStaff) return <p className="text-sm text-muted-foreground">Moderation is for Vostrel staff only.</p>;

  return (
    <div className="space-y-4" data-testid="moderation-console">
      <div>
        <h2 data-section-title className="text-xl font-semibold">Moderation</h2>
        <p className="text-sm text-muted-foreground">
          Reports and appeals from across the network. Every action needs a reason; it is audit-logged and closes the report. Taking something down also
          closes the other open reports on it.
        </p>
      </div>
      <div className="flex flex-wrap items-end gap-3 text-sm">
        <label className="flex flex-col gap-1">
          Status
          <select className="rounded-md border border-border bg-background px-2 py-1" value={status} onChange={(e) => setStatus(e.target.value)}>
            {STATUSES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1">
          Kind
          <select className="rounded-md border border-border bg-background px-2 py-1" value={kind} onChange={(e) => setKind(e.target.value)}>
            {KINDS.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <Button variant="outline" size="sm" disabled={loading} onClick={() => void load(null)}>
          Refresh
        </Button>
      </div>
      <ErrorLine text={error} />
      {loading && <p className="text-sm text-muted-foreground">Loading…</p>}
      {!loading && !error && rows.length === 0 && <p className="text-sm text-muted-foreground">Nothing here.</p>}
      {rows.length > 0 && (
        <ul className="space-y-3">
          {rows.map((row) => (
            <ReportCard key={row.report.id} row={row} onAct={(action) => setConfirming({ row, action })} />
          ))}
        </ul>
      )}
      {/* Without a cursor there is no page after this one to ask for: "more" would be page 1 again. */}
      {hasMore && cursor !== null && !loading && (
        <Button variant="outline" size="sm" onClick={() => void load(cursor)}>
          Load more
        </Button>
      )}
      {confirming && (
        <ConfirmAction
          row={confirming.row}
          action={confirming.action}
          onCancel={() => setConfirming(null)}
          onDone={() => {
            setConfirming(null);
            void load(null);
          }}
        />
      )}
    </div>
  );
}
