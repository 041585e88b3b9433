// What a board's managers do to a post from the chat: the moderation menu, the ban
// dialog and the list of the board's bans.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Shield } from 'lucide-react';
import { setMessageStatus } from './moderationApi';
import type { ChatMessage, ModerationStatus } from '@/features/chat';
import type { ModerationContext } from '@/features/projects';
import { cn } from '@/ui/cn';
import { useFleetingText } from '@/ui/useFleetingText';
import { useClickOutside } from '@/ui/useClickOutside';
import { useAction } from '@/ui/useAction';
import { errorText } from '@/lib/errorText';
import { applyStatus } from './applyStatus';
import { BanDialog } from './BanDialog';
import { BansDialog } from './BansDialog';
import { boardLabel, MENU_WIDTH, menuEntries, placeMenu, type MenuEntry } from './rules';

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
  const action = useAction();
  const [error, showError] = useFleetingText(6000);
  const [dialog, setDialog] = useState<'ban' | 'bans' | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const status = message.moderationStatus ?? 'visible';

  const setStatus = (next: ModerationStatus) => {
    setOpen(false);
    // The failure shows for a while beside the button, so it is caught here.
    return action.run(async () => {
      try {
        const answer = await setMessageStatus(context.projectId, message.id, next);
        applyStatus(message, answer?.moderationStatus ?? next);
      } catch (e) {
        showError(errorText(e));
      }
    });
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
        disabled={action.busy}
        className={cn('inline-flex items-center gap-1 rounded px-1 text-[11px] opacity-70 hover:opacity-100', action.busy && 'cursor-wait')}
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

  const inside = useMemo(() => [menu, { current: anchor }], [anchor]);
  useClickOutside(true, inside, () => onClose(false));
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose(true);
    };
    // The menu is placed once, beside its button: a resize or a scroll closes it.
    const away = () => onClose(false);
    document.addEventListener('keydown', key);
    window.addEventListener('resize', away);
    window.addEventListener('scroll', away, true);
    return () => {
      document.removeEventListener('keydown', key);
      window.removeEventListener('resize', away);
      window.removeEventListener('scroll', away, true);
    };
  }, [onClose]);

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
