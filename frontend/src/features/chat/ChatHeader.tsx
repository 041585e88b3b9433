// The chat window's header: back (narrow), the project's avatar, name and presence, the
// chat/tasks switch and the project actions (buttons when wide, a menu when narrow),
// and the info panel's toggle.
import { ArrowLeft, Info, MoreVertical } from 'lucide-react';
import type { Contact } from '@/features/projects';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { roving } from '@/ui/roving';
import { useMenu } from '@/ui/menuKeys';
import type { HeaderAction } from './headerActions';
import { formatMessageTime } from './messageText';
import { presenceText } from './presence';
import { chatSlots } from './slots';
import { initialOf } from '@/lib/initial';

export type ChatView = 'chat' | 'tasks';

export interface ChatHeaderProps {
  projectId: string;
  contact: Contact | undefined;
  narrow: boolean;
  onBack: () => void;
  view: ChatView;
  onView: (view: ChatView) => void;
  actions: HeaderAction[];
  infoOpen: boolean;
  onToggleInfo: () => void;
}

export function ChatHeader({ projectId, contact, narrow, onBack, view, onView, actions, infoOpen, onToggleInfo }: ChatHeaderProps) {
  const name = contact?.name || projectId;
  const statusLine = contact?.isOnline
    ? presenceText(contact.onlineMemberCount, contact.onlineAgents.length)
    : contact?.lastSeen
      ? `last seen ${formatMessageTime(contact.lastSeen)}`
      : 'offline';
  // The narrow menu holds the chat/tasks switch too, as its first entry.
  const other: ChatView = view === 'chat' ? 'tasks' : 'chat';
  const menu = [{ label: view === 'chat' ? 'View tasks' : 'View chat', run: () => onView(other) }, ...actions];

  return (
    <header className="flex items-center gap-2 border-b px-3 py-2">
      {narrow && (
        <button type="button" aria-label="Back" onClick={onBack} className="rounded p-1.5 hover:bg-secondary">
          <ArrowLeft className="h-4 w-4" />
        </button>
      )}
      <span className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-secondary font-semibold">
        {initialOf(name)}
        <span
          className={cn(
            'absolute bottom-0 right-0 h-2.5 w-2.5 rounded-full border-2 border-background',
            contact?.isOnline ? 'animate-pulse bg-emerald-500' : 'bg-zinc-500',
          )}
        />
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <h2 className="truncate font-semibold">{name}</h2>
          {chatSlots.PublicBoardBadge && <chatSlots.PublicBoardBadge projectId={projectId} />}
        </div>
        <p className="truncate text-xs text-muted-foreground" data-testid="presence">
          {statusLine}
        </p>
      </div>
      {!narrow && (
        <div className="flex items-center gap-1">
          <ViewSwitch view={view} onView={onView} />
          {actions.map((a) => (
            <Button key={a.label} size="sm" variant="ghost" title={a.title ?? a.label} aria-label={a.text ? undefined : a.label} onClick={a.run}>
              {a.icon && <a.icon className="h-4 w-4" />}
              {a.text}
            </Button>
          ))}
        </div>
      )}
      <Button size="sm" variant="ghost" title="Project info" aria-label="Project info" aria-pressed={infoOpen} onClick={onToggleInfo}>
        <Info className="h-4 w-4" />
      </Button>
      {narrow && <ActionMenu entries={menu} />}
    </header>
  );
}

const VIEWS = ['chat', 'tasks'] as const;

function ViewSwitch({ view, onView }: { view: ChatView; onView: (view: ChatView) => void }) {
  const keys = roving(VIEWS, view, onView);
  return (
    <div className="flex rounded-md border p-0.5 text-xs" role="tablist" aria-label="View" {...keys.group}>
      {VIEWS.map((v) => (
        <button key={v} type="button" role="tab" aria-selected={view === v} {...keys.item(v)} onClick={() => onView(v)} className={cn('rounded px-2 py-1', view === v && 'bg-secondary')}>
          {v === 'chat' ? 'Chat' : 'Tasks'}
        </button>
      ))}
    </div>
  );
}

function ActionMenu({ entries }: { entries: Array<{ label: string; run: () => void }> }) {
  const { open, toggle, close, box, button, menu, onKeyDown } = useMenu<HTMLDivElement>();
  return (
    <div
      className="relative"
      ref={box}
      onKeyDown={onKeyDown}
    >
      <Button ref={button} size="sm" variant="ghost" title="More actions" aria-label="More actions" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
        <MoreVertical className="h-4 w-4" />
      </Button>
      {open && (
        <div ref={menu} role="menu" aria-label="More actions" className="absolute right-0 top-full z-30 mt-1 w-56 rounded-md border bg-popover p-1 shadow-lg">
          {entries.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              className="block w-full rounded px-2 py-1.5 text-left text-sm hover:bg-secondary"
              onClick={() => {
                // The focus goes back to the menu's button first, so a dialog the entry
                // opens returns it there when it closes.
                close();
                item.run();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
