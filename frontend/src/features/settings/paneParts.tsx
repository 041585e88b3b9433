// The parts of the settings pane that belong to the features above the settings: the
// signed-in name (auth), the organisation menu and the active organisation that the admin
// sections' padlock reads (orgs), and the staff flag that lists the staff sections
// (moderation). Each feature registers its parts from its register module; the settings
// come first in the order, so they are handed these instead of importing them. A pane
// with nothing registered shows no name, no menu, no organisation and no staff section.
import type { ComponentType } from 'react';
import { SlotTable } from '@/lib/slots';

export interface SettingsPaneParts {
  /** "Managing" and the menu of organisations, above the section list. */
  OrgSwitcher: ComponentType;
  /** The organisation the sections manage, or null when none is active. */
  useActiveOrg: () => { role?: string | null } | null;
  /** Whether the signed-in user is staff. */
  useStaffFlag: () => boolean;
  /** The signed-in user's name. */
  useUsername: () => string | null;
}

const parts: Partial<SettingsPaneParts> = {};
const partTable = new SlotTable<SettingsPaneParts>('settings pane part', parts);

export function registerSettingsPaneParts(provided: Partial<SettingsPaneParts>): void {
  partTable.fill(provided);
}

// Registrations happen at start, before the pane is first drawn, so each of these calls
// the same hook on every render.
export function usePaneActiveOrg(): { role?: string | null } | null {
  const hook = parts.useActiveOrg ?? (() => null);
  return hook();
}

export function usePaneStaffFlag(): boolean {
  const hook = parts.useStaffFlag ?? (() => false);
  return hook();
}

export function usePaneUsername(): string | null {
  const hook = parts.useUsername ?? (() => null);
  return hook();
}

export function PaneOrgSwitcher() {
  const Switcher = parts.OrgSwitcher;
  return Switcher ? <Switcher /> : null;
}
