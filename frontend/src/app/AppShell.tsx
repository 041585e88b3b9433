import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ComponentType } from 'react';
import { shellSlots, type SettingsPaneProps, type SidebarProps } from '@/seams/slots';
import { currentHashRoute, HASH_ROUTE_EVENT, pushMain, pushSettings, replaceSettingsSection, type View } from '@/lib/hashRoute';
import { signOut } from './session';
import { takeSignedIn } from '@/features/auth';
import { useContactsStore } from '@/features/projects';
import { useOrgStore } from '@/features/orgs';
import { currentSession } from '@/lib/http';
import { useNarrowScreen } from '@/ui/useNarrowScreen';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { Loading } from '@/ui/Loading';
import { Logo } from '@/ui/Logo';
import { focusMain, MESSAGE_FIELD_ID, returnFocus } from '@/ui/focusReturn';
import { logger } from '@/lib/log';

const log = logger('AppShell');

// The plain screens of the foundation; the full ones register through shellSlots.
function PlainSidebar({ selectedProjectId, onSelectProject, onOpenSettings }: SidebarProps) {
  const contacts = useContactsStore((s) => s.contacts);
  const list = Object.values(contacts).sort((a, b) => a.name.localeCompare(b.name));
  return (
    <nav aria-label="Projects" className="flex h-full flex-col gap-2 bg-sidebar p-3 text-sidebar-foreground">
      <div className="flex items-center gap-2 px-2 py-1">
        <Logo size={22} />
        <span className="font-semibold">Vostrel</span>
      </div>
      <ul className="flex-1 space-y-1 overflow-y-auto">
        {list.map((c) => (
          <li key={c.id}>
            <button
              type="button"
              onClick={() => onSelectProject(c.id)}
              className={cn(
                'w-full truncate rounded-md px-2 py-1.5 text-left text-sm hover:bg-sidebar-accent',
                selectedProjectId === c.id && 'bg-sidebar-accent',
              )}
            >
              {c.name}
            </button>
          </li>
        ))}
      </ul>
      <Button variant="ghost" size="sm" onClick={onOpenSettings}>
        Settings
      </Button>
      <Button variant="ghost" size="sm" onClick={() => void signOut()}>
        Sign out
      </Button>
    </nav>
  );
}

function PlainSettingsPane({ initialSection, onClose }: SettingsPaneProps) {
  return (
    <div className="mx-auto max-w-2xl space-y-4 p-8">
      <div className="flex items-center justify-between">
        <h1 className="text-xl font-semibold">Settings</h1>
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
      </div>
      {initialSection && <p className="text-sm text-muted-foreground">Section: {initialSection}</p>}
      <Button variant="outline" onClick={() => void signOut()}>
        Sign out
      </Button>
    </div>
  );
}

function PlainChatWindow({ projectId, onBack }: { projectId: string; onBack: () => void }) {
  const contact = useContactsStore((s) => s.contacts[projectId]);
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-2 border-b p-3">
        <Button variant="ghost" size="sm" className="md:hidden" onClick={onBack}>
          Back
        </Button>
        <h2 className="font-semibold">{contact?.name ?? projectId}</h2>
      </header>
    </div>
  );
}

function NoProjectSelected() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      <Logo size={48} />
      <h2 className="text-lg font-semibold">Select a project to chat</h2>
      <p className="max-w-md text-sm text-muted-foreground">
        Projects you belong to appear in the sidebar. Hit <strong>+ New Project</strong> to create one, or open Settings to register
        an agent on this machine.
      </p>
    </div>
  );
}

/**
 * The first Tab stop of the shell: straight to the message field when a chat is open, to
 * the main content otherwise. Hidden until focused. It moves the focus itself, because a
 * link to "#…" would change the hash, which here is the route.
 */
function SkipLink({ toMessageField }: { toMessageField: boolean }) {
  return (
    <a
      href={toMessageField ? `#${MESSAGE_FIELD_ID}` : '#main'}
      className="sr-only z-[60] rounded-md bg-background px-3 py-2 text-sm font-medium text-foreground ring-2 ring-ring focus:not-sr-only focus:fixed focus:left-2 focus:top-2"
      onClick={(e) => {
        e.preventDefault();
        const field = toMessageField ? document.getElementById(MESSAGE_FIELD_ID) : null;
        if (field instanceof HTMLTextAreaElement && !field.disabled) field.focus();
        else focusMain();
      }}
    >
      {toMessageField ? 'Skip to message field' : 'Skip to main content'}
    </a>
  );
}

const LazySettingsPane = lazy(async () => ({
  default: (shellSlots.SettingsPane ?? PlainSettingsPane) as ComponentType<SettingsPaneProps>,
}));

export function AppShell() {
  const initial = currentHashRoute();
  const [view, setView] = useState<View>(initial.view);
  const [section, setSection] = useState<string | null>(initial.section);
  const [projectId, setProjectId] = useState<string | null>(initial.projectId);
  const [sidebarShown, setSidebarShown] = useState(true);
  const [selectionCount, setSelectionCount] = useState(0);
  const [createOpen, setCreateOpen] = useState(false);
  const [connectFor, setConnectFor] = useState<{ projectId: string; projectName: string } | null>(null);
  const [invitePanelFor, setInvitePanelFor] = useState<string | null>(null);
  const narrow = useNarrowScreen();
  const hasProjects = useContactsStore((s) => Object.keys(s.contacts).length > 0);
  // The control that opened the settings view (its data-focus-key): the sidebar is drawn
  // afresh when the view closes, so the focus goes back to its new copy.
  const settingsOpener = useRef<string | null>(null);
  const shownView = useRef<View>(view);
  const lastFocused = useRef<Element | null>(null);

  useEffect(() => {
    if (takeSignedIn()) focusMain();
    // The opener is gone by the time the view has switched: remember each focus as it comes.
    const onFocus = (e: FocusEvent) => {
      lastFocused.current = e.target as Element;
    };
    document.addEventListener('focusin', onFocus);
    return () => document.removeEventListener('focusin', onFocus);
  }, []);

  useEffect(() => {
    const was = shownView.current;
    shownView.current = view;
    if (view === 'settings' && was !== 'settings') {
      const opener = lastFocused.current;
      settingsOpener.current = opener instanceof HTMLElement ? (opener.dataset.focusKey ?? null) : null;
    } else if (view === 'main' && was === 'settings') {
      const key = settingsOpener.current;
      settingsOpener.current = null;
      returnFocus(key ? document.querySelector(`[data-focus-key="${key}"]`) : null);
    }
  }, [view]);
  const [onboardingHeld, setOnboardingHeld] = useState(false);
  const showOnboarding = !hasProjects || onboardingHeld;

  useEffect(() => {
    if (currentSession()) {
      useOrgStore
        .getState()
        .loadOrgs()
        .catch((e: unknown) => log.error('loadOrgs failed:', e));
    }
  }, []);

  useEffect(() => {
    const onHash = () => {
      const r = currentHashRoute();
      setView(r.view);
      setSection(r.section);
      if (r.projectId) {
        setProjectId(r.projectId);
        if (window.innerWidth < 768) setSidebarShown(false);
      }
    };
    const events = ['hashchange', 'popstate', HASH_ROUTE_EVENT];
    for (const e of events) window.addEventListener(e, onHash);
    return () => {
      for (const e of events) window.removeEventListener(e, onHash);
    };
  }, []);

  const selectProject = useCallback(
    (id: string) => {
      setOnboardingHeld(false);
      setProjectId(id);
      setSelectionCount((n) => n + 1);
      setView('main');
      pushMain(id);
      if (narrow) setSidebarShown(false);
    },
    [narrow],
  );

  const projectCreated = (id: string, name?: string) => {
    setCreateOpen(false);
    selectProject(id);
    if (name) setConnectFor({ projectId: id, projectName: name });
  };

  const openSettings = () => {
    setView('settings');
    setSection(null);
    pushSettings();
  };

  const { Sidebar = PlainSidebar, ChatWindow, Onboarding, CreateProjectDialog, ConnectAgentDialog } = shellSlots;

  // The background pieces stay mounted across views, so the connection outlives a visit to settings.
  const background = (
    <>
      {shellSlots.background.map((B, i) => (
        <B key={i} />
      ))}
    </>
  );

  if (view === 'settings') {
    return (
      <>
      <SkipLink toMessageField={false} />
      <Suspense fallback={<Loading />}>
        <LazySettingsPane
          initialSection={section}
          onSectionChange={(s) => {
            setSection(s);
            replaceSettingsSection(s);
          }}
          onClose={() => {
            setView('main');
            pushMain(projectId);
          }}
        />
      </Suspense>
      {background}
      </>
    );
  }

  const sidebar = (
    <Sidebar
      selectedProjectId={projectId}
      onSelectProject={selectProject}
      onNewProject={() => setCreateOpen(true)}
      onOpenSettings={openSettings}
      onOpenMyAgents={() => pushSettings('agents')}
    />
  );
  const onboarding = Onboarding ? <Onboarding onProjectCreated={projectCreated} onHold={setOnboardingHeld} /> : <NoProjectSelected />;
  const main = projectId ? (
    ChatWindow ? (
      <ChatWindow
        projectId={projectId}
        selectionCount={selectionCount}
        onBack={() => setSidebarShown(true)}
        openInvitePanel={invitePanelFor === projectId}
        onInvitePanelOpened={() => setInvitePanelFor(null)}
        onConnectAgent={(id, name) => setConnectFor({ projectId: id, projectName: name })}
      />
    ) : (
      <PlainChatWindow projectId={projectId} onBack={() => setSidebarShown(true)} />
    )
  ) : showOnboarding ? (
    onboarding
  ) : (
    <NoProjectSelected />
  );

  return (
    <>
    <SkipLink toMessageField={!!projectId && !!ChatWindow && !(narrow && sidebarShown)} />
    <div className="flex h-full w-full">
      {narrow ? (
        // One pane fills a narrow window; it is still the page's main content.
        <main id="main" className="h-full w-full">{sidebarShown ? (showOnboarding ? onboarding : sidebar) : main}</main>
      ) : (
        <>
          <aside className="h-full w-64 shrink-0 border-r border-sidebar-border">{sidebar}</aside>
          <main id="main" className="h-full min-w-0 flex-1">{main}</main>
        </>
      )}
      {createOpen && CreateProjectDialog && <CreateProjectDialog onClose={() => setCreateOpen(false)} onCreated={projectCreated} />}
      {connectFor && ConnectAgentDialog && (
        <ConnectAgentDialog
          projectId={connectFor.projectId}
          projectName={connectFor.projectName}
          onClose={() => setConnectFor(null)}
          onInviteTeammates={() => {
            const id = connectFor.projectId;
            setConnectFor(null);
            selectProject(id);
            setInvitePanelFor(id);
          }}
          onRegisterHere={() => {
            setConnectFor(null);
            pushSettings('projects');
          }}
        />
      )}
    </div>
    {background}
    </>
  );
}
