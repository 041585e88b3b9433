import type { ComponentType } from 'react';
import { SlotList, SlotTable } from '@/lib/slots';

/**
 * The shell's extension points: the boot hooks (registrations and trust, agent sync,
 * closing realtime), effects for the application root, the shell's screens and dialogs,
 * and the background pieces. A feature registers into them from its register module,
 * listed in `src/app/features.ts`; the boot sequence and the shell call whatever is
 * registered, in their fixed order. Each place is taken once and each list entry added
 * once: a second registration throws in development instead of overwriting the first.
 * They live below every feature (no feature imports `app/`), so that a feature low in the
 * order can be handed what a higher one provides without importing it.
 */

/** A registration as `local_projects` stores it, its required fields filled in at start. */
export type StoredRegistration = {
  projectId: string;
  agentName: string;
  agentInstructions: string;
  agentProvider: string;
  capability: string;
  [field: string]: unknown;
};
export interface BootHooks {
  /** At start and sign-in, after the settings: the stored `local_projects`, defaults already filled in. */
  restoreRegistrations?: (list: StoredRegistration[]) => void | Promise<void>;
  /** Right after the registrations: the stored `project_trust` (null when absent). */
  restoreTrust?: (trusted: unknown) => void | Promise<void>;
  /** Desktop only, started without waiting at start and after sign-in. */
  syncAgents?: () => Promise<void>;
  /** Sign-out closes the realtime client first. */
  closeRealtime?: () => void;
  /** Effects that live as long as the application root (returns the cleanup). */
  rootEffects: Array<() => void | (() => void)>;
}

export const bootHooks: BootHooks = { rootEffects: [] };
const bootHookTable = new SlotTable<BootHooks>('boot hook', bootHooks);
const rootEffectList = new SlotList<() => void | (() => void)>('root effect', undefined, bootHooks.rootEffects);

export function registerBootHooks(hooks: Partial<Omit<BootHooks, 'rootEffects'>>): void {
  bootHookTable.fill(hooks);
}

/** The cleanups of the root's running effects, while a root is mounted. */
let runningEffects: Array<void | (() => void)> | null = null;

export function registerRootEffect(effect: () => void | (() => void)): void {
  const before = bootHooks.rootEffects.length;
  rootEffectList.add(effect);
  // The features register once a session exists, long after the root has mounted: an
  // effect added then starts at once, before the start sequence goes on to what it watches.
  if (runningEffects && bootHooks.rootEffects.length > before) runningEffects.push(effect());
}

/**
 * Runs the root effects for as long as the application root is mounted: those registered
 * now and those registered later. Returns the stop, which runs their cleanups.
 */
export function runRootEffects(): () => void {
  const running = bootHooks.rootEffects.map((effect) => effect());
  runningEffects = running;
  return () => {
    if (runningEffects === running) runningEffects = null;
    for (const cleanup of running) if (typeof cleanup === 'function') cleanup();
  };
}

export interface ChatWindowProps {
  projectId: string;
  selectionCount: number;
  onBack: () => void;
  openInvitePanel: boolean;
  onInvitePanelOpened: () => void;
  /** Opens the connect-an-agent dialog for this project. */
  onConnectAgent?: (projectId: string, projectName: string) => void;
}

export interface SidebarProps {
  selectedProjectId: string | null;
  onSelectProject: (projectId: string) => void;
  onNewProject: () => void;
  onOpenSettings: () => void;
  /** Opens the settings pane at "My agents". */
  onOpenMyAgents?: () => void;
}

export interface SettingsPaneProps {
  initialSection: string | null;
  onSectionChange: (section: string) => void;
  onClose: () => void;
}

/** The screens the shell composes; later modules replace the foundation's plain ones. */
export interface ShellSlots {
  Sidebar?: ComponentType<SidebarProps>;
  ChatWindow?: ComponentType<ChatWindowProps>;
  SettingsPane?: ComponentType<SettingsPaneProps>;
  /**
   * `onHold(true)` while a wizard is open: it puts its project into the list before it hands
   * it over (the agent still to register, its outcome to show), so the shell keeps the
   * screen up until `onProjectCreated`, the back arrow or the user's own choice of a project.
   */
  Onboarding?: ComponentType<{ onProjectCreated: (projectId: string, name?: string) => void; onHold?: (held: boolean) => void }>;
  CreateProjectDialog?: ComponentType<{ onClose: () => void; onCreated: (projectId: string, name?: string) => void }>;
  ConnectAgentDialog?: ComponentType<{ projectId: string; projectName: string; onClose: () => void; onInviteTeammates: () => void; onRegisterHere?: () => void }>;
  /** Rendered while the shell is mounted (realtime connection manager, network responder). */
  background: ComponentType[];
}

export const shellSlots: ShellSlots = { background: [] };
const shellSlotTable = new SlotTable<ShellSlots>('shell slot', shellSlots);
const backgroundList = new SlotList<ComponentType>('shell background component', undefined, shellSlots.background);

/** The shell's screens and dialogs: each taken by one feature. */
export function registerShellSlots(slots: Partial<Omit<ShellSlots, 'background'>>): void {
  shellSlotTable.fill(slots);
}

export function registerShellBackground(component: ComponentType): void {
  backgroundList.add(component);
}
