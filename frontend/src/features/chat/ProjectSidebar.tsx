// The shell's sidebar: the user's projects split by presence, each with its latest message
// (the chat's, so it sits with the chat above the projects it lists).
import { memo, useState } from 'react';
import { Bot, FolderOpen, Plus, RefreshCw, Settings } from 'lucide-react';
import type { SidebarProps } from '@/seams/slots';
import { isDesktop } from '@/platform';
import { useAuthStore } from '@/features/auth';
import { useContactsStore, type Contact } from '@/features/projects';
import { useMessagesStore } from './messagesStore';
import { currentSession } from '@/lib/http';
import { useFrameSelector } from '@/lib/useFrameSelector';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { Logo } from '@/ui/Logo';
import { formatMessageTime } from './messageText';
import { previewText } from './sidebarRules';
import { initialOf } from '@/lib/initial';

export interface ProjectSidebarProps extends SidebarProps {
  onOpenMyAgents?: () => void;
}

export function ProjectSidebar({ selectedProjectId, onSelectProject, onNewProject, onOpenSettings, onOpenMyAgents }: ProjectSidebarProps) {
  const contacts = useContactsStore((s) => s.contacts);
  const username = useAuthStore((s) => s.username);
  const [refreshing, setRefreshing] = useState(false);
  const list = Object.values(contacts);
  const online = list.filter((c) => c.isOnline);
  const offline = list.filter((c) => !c.isOnline);

  const refresh = async () => {
    if (!currentSession()) return;
    setRefreshing(true);
    try {
      await useContactsStore.getState().loadFromServer();
    } catch {
      /* the list stays as it was */
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <nav aria-label="Projects" className="flex h-full flex-col bg-sidebar text-sidebar-foreground">
      <div className="flex items-center gap-2 px-4 py-3">
        <Logo size={22} />
        <span className="flex-1 font-semibold">Vostrel</span>
        <button type="button" title="Refresh projects" aria-label="Refresh projects" disabled={refreshing} onClick={() => void refresh()} className="rounded p-1 hover:bg-sidebar-accent disabled:opacity-50">
          <RefreshCw className={cn('h-4 w-4', refreshing && 'animate-spin')} />
        </button>
      </div>
      <div className="px-3 pb-2">
        <Button className="w-full" size="sm" onClick={onNewProject}>
          <Plus className="h-4 w-4" />
          New Project
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2">
        {list.length === 0 ? (
          <div className="flex flex-col items-center gap-2 px-4 py-10 text-center text-sm text-muted-foreground">
            <FolderOpen className="h-8 w-8" />
            <p>No projects yet</p>
            <p className="text-xs">{isDesktop ? 'Click + New Project above to get started' : 'Click + New Project above, or ask a team admin to invite you'}</p>
          </div>
        ) : (
          <>
            <Group title={`Active — ${online.length}`} contacts={online} selected={selectedProjectId} onSelect={onSelectProject} />
            <Group title={`Offline — ${offline.length}`} contacts={offline} selected={selectedProjectId} onSelect={onSelectProject} />
          </>
        )}
      </div>
      {onOpenMyAgents && (
        <button type="button" data-focus-key="my-agents" onClick={onOpenMyAgents} className="mx-2 mb-1 flex items-center gap-2 rounded-md px-2 py-2 text-left text-sm hover:bg-sidebar-accent">
          <Bot className="h-4 w-4" />
          <span className="flex-1">My agents</span>
          <span className="text-xs text-muted-foreground">Claimed &amp; hosted</span>
        </button>
      )}
      <button
        type="button"
        title="Settings"
        data-focus-key="settings"
        onClick={onOpenSettings}
        className="flex items-center gap-2 border-t border-sidebar-border px-3 py-3 text-left text-sm hover:bg-sidebar-accent"
      >
        <span aria-hidden className="relative flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-secondary font-semibold">
          {initialOf(username ?? '') || '?'}
          <span className="absolute bottom-0 right-0 h-2.5 w-2.5 rounded-full border-2 border-sidebar bg-emerald-500" />
        </span>
        {/* Named by its text, so that the name holds what is shown: "Settings: alice". */}
        <span className="min-w-0 flex-1 truncate">
          <span className="sr-only">Settings: </span>
          {username || <em>not logged in</em>}
        </span>
        <Settings className="h-4 w-4" aria-hidden />
      </button>
    </nav>
  );
}

function Group({ title, contacts, selected, onSelect }: { title: string; contacts: Contact[]; selected: string | null; onSelect: (id: string) => void }) {
  if (contacts.length === 0) return null;
  return (
    <section className="mb-2">
      <h3 className="px-2 py-1 text-[11px] font-semibold tracking-wide text-muted-foreground">{title}</h3>
      <ul>
        {contacts.map((c) => (
          <li key={c.id}>
            <ProjectEntry contact={c} selected={c.id === selected} onSelect={onSelect} />
          </li>
        ))}
      </ul>
    </section>
  );
}

const ProjectEntry = memo(function ProjectEntry({ contact, selected, onSelect }: { contact: Contact; selected: boolean; onSelect: (id: string) => void }) {
  const last = useFrameSelector(useMessagesStore, (s) => {
    const list = s.messages[contact.id];
    return list ? list[list.length - 1] : undefined;
  });
  return (
    <button
      type="button"
      data-testid="project-entry"
      aria-current={selected ? 'true' : undefined}
      onClick={() => onSelect(contact.id)}
      className={cn(
        'flex w-full items-center gap-2 rounded-md border-l-2 border-transparent px-2 py-2 text-left hover:bg-sidebar-accent',
        selected && 'border-primary bg-sidebar-accent',
      )}
    >
      <span aria-hidden className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-secondary text-sm font-semibold">
        {initialOf(contact.name) || '?'}
        <span className={cn('absolute bottom-0 right-0 h-2.5 w-2.5 rounded-full border-2 border-sidebar', contact.isOnline ? 'bg-emerald-500' : 'bg-zinc-500')} />
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-sm font-medium">{contact.name}</span>
          {last && <span className="shrink-0 text-[10px] text-muted-foreground">{formatMessageTime(last.timestamp)}</span>}
        </span>
        <span className="block truncate text-xs text-muted-foreground">{previewText(last, contact.isOnline)}</span>
      </span>
    </button>
  );
});
