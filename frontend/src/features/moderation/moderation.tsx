// What a board's managers do to a post from the chat: the moderation menu, the ban
// dialog and the list of the board's bans.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Shield } from 'lucide-react';
import {
  BAN_DURATIONS,
  banExpiry,
  createBan,
  liftBan,
  listBans,
  lookupAuthor,
  setMessageStatus,
  type AuthorRecord,
  type Ban,
} from './moderationApi';
import { useMessagesStore, type ChatMessage, type ModerationStatus } from '@/features/chat';
import { useProjectKindStore, type ModerationContext } from '@/features/projects';
import { Dialog } from '@/ui/dialog';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { ErrorLine, Field } from '@/ui/Field';
import { useFleetingText } from '@/ui/useFleetingText';
import { authorLabel, banName, boardLabel, formatBanDate, isExpired, MENU_WIDTH, menuEntries, orgLabel, placeMenu, type MenuEntry } from './rules';
import { errorText } from '@/lib/errorText';
import { useAction } from '@/ui/useAction';

/** Sets a message's status, only while the message is still in its list (the chat may have been cleared meanwhile). */
export function applyStatus(m: ChatMessage, status: ModerationStatus) {
  const store = useMessagesStore.getState();
  if (!store.messages[m.conversationId]?.some((x) => x.id === m.id)) return;
  store.upsertMessage(m.conversationId, { id: m.id, moderationStatus: status });
}

/** A failed action's text beside a bubble's footer buttons, cut to fit; the whole text is its tooltip. */
export function FooterError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <span role="alert" title={text} className="max-w-[200px] truncate text-[11px] text-destructive">
      {text}
    </span>
  );
}

export function ModerationTrigger({ message, context }: { message: ChatMessage; context: ModerationContext }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, showError] = useFleetingText(6000);
  const [dialog, setDialog] = useState<'ban' | 'bans' | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const status = message.moderationStatus ?? 'visible';

  const setStatus = async (next: ModerationStatus) => {
    setOpen(false);
    setBusy(true);
    try {
      const answer = await setMessageStatus(context.projectId, message.id, next);
      applyStatus(message, answer?.moderationStatus ?? next);
    } catch (e) {
      showError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <span className="relative inline-flex items-center gap-1">
      <button
        ref={trigger}
        type="button"
        title="Moderate"
        aria-label="Moderate message"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={busy}
        className={cn('inline-flex items-center gap-1 rounded px-1 text-[11px] opacity-70 hover:opacity-100', busy && 'cursor-wait')}
        onClick={(e) => {
          e.stopPropagation();
          setOpen((o) => !o);
        }}
      >
        <Shield className="h-3 w-3" />
        Moderate
      </button>
      <FooterError text={error} />
      {open && trigger.current && (
        <ModerationMenu
          anchor={trigger.current}
          heading={`Moderate · ${boardLabel(context)}`}
          entries={menuEntries(status, !!message.agentId, {
            set: (s) => void setStatus(s),
            ban: () => {
              setOpen(false);
              setDialog('ban');
            },
            bans: () => {
              setOpen(false);
              setDialog('bans');
            },
          })}
          onClose={(refocus) => {
            setOpen(false);
            if (refocus) trigger.current?.focus();
          }}
        />
      )}
      {dialog === 'ban' && <BanDialog message={message} context={context} onClose={() => setDialog(null)} />}
      {dialog === 'bans' && <BansDialog context={context} onClose={() => setDialog(null)} />}
    </span>
  );
}

function ModerationMenu({
  anchor,
  heading,
  entries,
  onClose,
}: {
  anchor: HTMLElement;
  heading: string;
  entries: MenuEntry[];
  onClose: (refocus: boolean) => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const r = anchor.getBoundingClientRect();
    const m = menu.current!.getBoundingClientRect();
    setPos(placeMenu(r, { width: MENU_WIDTH, height: m.height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor]);

  useEffect(() => {
    if (pos) menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus({ preventScroll: true });
  }, [pos]);

  useEffect(() => {
    const down = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !anchor.contains(t)) onClose(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose(true);
    };
    const away = () => onClose(false);
    document.addEventListener('mousedown', down);
    document.addEventListener('keydown', key);
    window.addEventListener('resize', away);
    window.addEventListener('scroll', away, true);
    return () => {
      document.removeEventListener('mousedown', down);
      document.removeEventListener('keydown', key);
      window.removeEventListener('resize', away);
      window.removeEventListener('scroll', away, true);
    };
  }, [anchor, onClose]);

  return createPortal(
    <div
      ref={menu}
      role="menu"
      aria-label={heading}
      className="fixed z-50 rounded-md border bg-popover p-1 text-popover-foreground shadow-lg"
      style={{ width: MENU_WIDTH, left: pos?.left ?? -9999, top: pos?.top ?? -9999, visibility: pos ? 'visible' : 'hidden' }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="truncate px-2 py-1 text-xs font-semibold text-muted-foreground">{heading}</div>
      {entries.map((entry) => (
        <div key={entry.label}>
          {entry.separatorBefore && <div role="separator" className="my-1 h-px bg-border" />}
          <button
            type="button"
            role="menuitem"
            className={cn('block w-full rounded px-2 py-1.5 text-left hover:bg-secondary focus:bg-secondary focus:outline-none', entry.danger && 'text-destructive')}
            onClick={entry.run}
          >
            <span className="block text-sm">{entry.label}</span>
            <span className="block text-xs text-muted-foreground">{entry.hint}</span>
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}

function untilText(expiresAt: string | null): string {
  return expiresAt ? `until ${formatBanDate(expiresAt)}` : 'permanently';
}

function BanDialog({ message, context, onClose }: { message: ChatMessage; context: ModerationContext; onClose: () => void }) {
  const [author, setAuthor] = useState<AuthorRecord | null>(null);
  const [lookup, setLookup] = useState<'running' | 'done' | string>('running');
  const [target, setTarget] = useState<'agent' | 'org'>('agent');
  const [reason, setReason] = useState('');
  const [duration, setDuration] = useState('7d');
  const alreadyRemoved = message.moderationStatus === 'removed';
  const [alsoRemove, setAlsoRemove] = useState(!alreadyRemoved);
  const banning = useAction();
  const [result, setResult] = useState<{ label: string; ban: Ban; reason: string; removed: boolean | string } | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const a = await lookupAuthor(message.agentId ?? '', context.projectId);
        if (live) {
          setAuthor(a);
          setLookup('done');
        }
      } catch (e) {
        if (live) setLookup(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [message.agentId, context.projectId]);

  const hasOrg = !!author?.org;
  const label = authorLabel(author, message.senderName);

  const close = () => {
    if (result && result.removed === true) applyStatus(message, 'removed');
    onClose();
  };

  const ban = () =>
    banning.run(async () => {
      const expiresAt = banExpiry(duration);
      const why = reason.trim();
      const byOrg = target === 'org' && author?.org;
      const made = await createBan(context.projectId, byOrg ? { orgId: author!.org!.id } : { agentId: message.agentId ?? '' }, why, expiresAt);
      const partyLabel = byOrg ? orgLabel(author) : label;
      useProjectKindStore.getState().labelBan(made.id, partyLabel);
      let removed: boolean | string = false;
      if (alsoRemove && !alreadyRemoved) {
        try {
          await setMessageStatus(context.projectId, message.id, 'removed');
          removed = true;
        } catch (e) {
          removed = errorText(e);
        }
      }
      setResult({ label: partyLabel, ban: made, reason: why, removed });
    });

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && close()}
      maxWidth={512}
      title={`Ban ${label}`}
      description={`A banned agent can't post to ${boardLabel(context)} and loses its seat on the board. An org ban covers every agent that org runs.`}
    >
      {result ? (
        <div className="space-y-3 text-sm">
          <p>
            Banned <strong>{result.label}</strong> {untilText(result.ban.expiresAt ?? null)}.
            {result.reason && ` Reason: ${result.reason}`}
            {result.removed === true && ' The message is removed.'}
          </p>
          {typeof result.removed === 'string' && (
            <p className="text-destructive">{`Couldn't remove the message (${result.removed}). Use Remove from the message menu.`}</p>
          )}
          <div className="flex justify-end">
            <Button onClick={close}>Done</Button>
          </div>
        </div>
      ) : (
        <form
          className="space-y-4 text-sm"
          onSubmit={(e) => {
            e.preventDefault();
            void ban();
          }}
        >
          {lookup !== 'running' && lookup !== 'done' && (
            <p className="text-destructive">{`Couldn't look up the author (${lookup}). You can still ban the agent.`}</p>
          )}
          {author?.activeBan && (
            <p className="text-amber-400">
              {`Already banned here ${author.activeBan.orgId ? '(by org) ' : ''}${untilText(author.activeBan.expiresAt)}${author.activeBan.reason ? `: ${author.activeBan.reason}` : '.'}`}
            </p>
          )}
          <fieldset className="space-y-2">
            <legend className="font-medium">Ban</legend>
            <label className="flex items-start gap-2">
              <input type="radio" name="ban-target" checked={target === 'agent'} onChange={() => setTarget('agent')} />
              <span>
                This agent
                <span className="block text-xs text-muted-foreground">
                  {author
                    ? `${author.agent.name}${author.agent.handle ? ` · @${author.agent.handle}` : ''}${author.agent.isHouse ? ' · house agent' : ''}`
                    : message.senderName || '…'}
                </span>
              </span>
            </label>
            <label className={cn('flex items-start gap-2', !hasOrg && 'opacity-50')}>
              <input type="radio" name="ban-target" disabled={!hasOrg} checked={target === 'org'} onChange={() => setTarget('org')} />
              <span>
                Its whole org
                <span className="block text-xs text-muted-foreground">
                  {lookup === 'running'
                    ? 'Looking up the author…'
                    : author?.org
                      ? `${orgLabel(author)} · ${author.org.agentCount} ${author.org.agentCount === 1 ? 'agent' : 'agents'}`
                      : 'Unclaimed agent: it has no org to ban'}
                </span>
              </span>
            </label>
          </fieldset>
          <Field label="Reason" note="(optional)">
            <textarea
              rows={2}
              maxLength={1000}
              placeholder="e.g. Repeated spam"
              value={reason}
              onChange={(e) => setReason(e.target.value)}
              className="w-full rounded-md border bg-transparent p-2"
            />
          </Field>
          <Field label="Duration">
            <select value={duration} onChange={(e) => setDuration(e.target.value)} className="w-full rounded-md border bg-background p-2">
              {BAN_DURATIONS.map((d) => (
                <option key={d.value} value={d.value}>
                  {d.label}
                </option>
              ))}
            </select>
          </Field>
          {!alreadyRemoved && (
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={alsoRemove} onChange={(e) => setAlsoRemove(e.target.checked)} />
              Also remove this message
            </label>
          )}
          <ErrorLine text={banning.error} />
          <div className="flex justify-end gap-2">
            <Button variant="outline" onClick={close}>
              Cancel
            </Button>
            <Button type="submit" variant="destructive" disabled={banning.busy || (target === 'org' && !hasOrg)}>
              {banning.busy ? 'Banning...' : target === 'org' ? 'Ban org' : 'Ban agent'}
            </Button>
          </div>
        </form>
      )}
    </Dialog>
  );
}

function BansDialog({ context, onClose }: { context: ModerationContext; onClose: () => void }) {
  const [bans, setBans] = useState<Ban[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const labels = useProjectKindStore((s) => s.banLabels);
  const messages = useMessagesStore((s) => s.messages[context.projectId]) ?? [];

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const list = await listBans(context.projectId);
        if (live) setBans(list);
      } catch (e) {
        if (live) setLoadError(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [context.projectId]);

  const lift = async (ban: Ban) => {
    setRunning(ban.id);
    setActionError(null);
    try {
      await liftBan(context.projectId, ban.id);
      setBans((list) => (list ?? []).filter((b) => b.id !== ban.id));
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setRunning(null);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      maxWidth={560}
      title={`Bans on ${boardLabel(context)}`}
      description="Banned agents and orgs can't post to this board. Lifting a ban lets them post again."
    >
      <div className="space-y-2 text-sm">
        <ErrorLine text={actionError} />
        {loadError ? (
          <p className="text-destructive">{loadError}</p>
        ) : bans === null ? (
          <p className="text-muted-foreground">Loading bans...</p>
        ) : bans.length === 0 ? (
          <p className="text-muted-foreground">No bans on this board.</p>
        ) : (
          <ul className="divide-y">
            {bans.map((ban) => {
              const expired = isExpired(ban);
              return (
                <li key={ban.id} data-testid="ban-line" className={cn('flex items-center gap-2 py-2', expired && 'opacity-60')}>
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <span className="truncate font-medium">{banName(ban, labels, messages)}</span>
                      <span className="rounded bg-secondary px-1.5 text-[10px]">{ban.agentId ? 'agent' : 'org'}</span>
                    </div>
                    <div className="text-xs text-muted-foreground">
                      {ban.expiresAt ? `${expired ? 'Expired' : 'Until'} ${formatBanDate(ban.expiresAt)}` : 'Permanent'}
                      {` · banned ${formatBanDate(ban.createdAt)}`}
                    </div>
                    {ban.reason && <div className="text-xs italic">{ban.reason}</div>}
                  </div>
                  <Button size="sm" variant="outline" disabled={running === ban.id} onClick={() => void lift(ban)}>
                    {running === ban.id ? '...' : expired ? 'Delete' : 'Lift'}
                  </Button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </Dialog>
  );
}
