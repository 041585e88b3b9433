import type { ComponentType } from 'react';

/**
 * Plug points for modules that build on the foundation (registrations and trust, agent
 * sync, realtime, the full screens). A module registers itself from `src/app/features.ts`;
 * the boot sequence and the shell call whatever is registered, in their fixed order.
 */
export interface RegistrationRecord {
  projectId: string;
  agentName: string;
  agentInstructions: string;
  agentProvider: string;
  capability: string;
  [field: string]: unknown;
}

export interface BootHooks {
  /** Start step 7: the stored `local_projects`, defaults already filled in. */
  restoreRegistrations?: (list: RegistrationRecord[]) => void | Promise<void>;
  /** Start step 8: the stored `project_trust` (null when absent). */
  restoreTrust?: (trusted: unknown) => void | Promise<void>;
  /** Desktop only, started without waiting at start and after sign-in. */
  syncAgents?: () => Promise<void>;
  /** Sign-out closes the realtime client first. */
  closeRealtime?: () => void;
  /** Effects that live as long as the application root (returns the cleanup). */
  rootEffects: Array<() => void | (() => void)>;
}

export const bootHooks: BootHooks = { rootEffects: [] };

export function registerBootHooks(hooks: Partial<Omit<BootHooks, 'rootEffects'>>): void {
  Object.assign(bootHooks, hooks);
}

export function registerRootEffect(effect: () => void | (() => void)): void {
  bootHooks.rootEffects.push(effect);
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
  Onboarding?: ComponentType<{ onProjectCreated: (projectId: string, name?: string) => void }>;
  CreateProjectDialog?: ComponentType<{ onClose: () => void; onCreated: (projectId: string, name?: string) => void }>;
  ConnectAgentDialog?: ComponentType<{ projectId: string; projectName: string; onClose: () => void; onInviteTeammates: () => void }>;
  /** Rendered while the shell is mounted (realtime connection manager, network responder). */
  background: ComponentType[];
}

export const shellSlots: ShellSlots = { background: [] };

export function registerShellSlots(slots: Partial<Omit<ShellSlots, 'background'>>): void {
  Object.assign(shellSlots, slots);
}

export function registerShellBackground(component: ComponentType): void {
  shellSlots.background.push(component);
}
