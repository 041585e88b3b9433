// The pane's decisions, apart from its drawing: where it opens, which sections are
// listed, when an admin section is locked, and the record the General section saves.
import type { AppSettings } from '@/platform/settings';
import { isSettingsSectionId, SETTINGS_SECTIONS, type SettingsSectionId, type SettingsSectionMeta } from './sections';

export interface OpeningState {
  section: SettingsSectionId;
  /** Narrow screens: whether the section's page is open (else the list is shown). */
  pageOpen: boolean;
}

/** A known id opens on its section (its page open on narrow screens); anything else opens General with the list. */
export function openingState(initialSection: string | null | undefined): OpeningState {
  return isSettingsSectionId(initialSection)
    ? { section: initialSection, pageOpen: true }
    : { section: 'general', pageOpen: false };
}

export function listedSections(isStaff: boolean): SettingsSectionMeta[] {
  return SETTINGS_SECTIONS.filter((s) => !s.staffOnly || isStaff);
}

export type LockState = 'open' | 'admin-required' | 'no-organization';

/** Whether the current section is shown, or replaced by one of the two padlock panels. */
export function lockState(section: SettingsSectionId, activeOrgRole: string | null | undefined, hasActiveOrg: boolean): LockState {
  const meta = SETTINGS_SECTIONS.find((s) => s.id === section);
  if (!meta?.admin) return 'open';
  if (activeOrgRole === 'owner' || activeOrgRole === 'admin') return 'open';
  return hasActiveOrg ? 'admin-required' : 'no-organization';
}

export interface GeneralFields {
  machineName: string;
  anthropicApiKey: string;
  openaiApiKey: string;
  googleApiKey: string;
}

export function fieldsFrom(settings: AppSettings): GeneralFields {
  return {
    machineName: settings.machineName,
    anthropicApiKey: settings.anthropicApiKey ?? '',
    openaiApiKey: settings.openaiApiKey ?? '',
    googleApiKey: settings.googleApiKey ?? '',
  };
}

/**
 * The record a save sends: the machine name as typed (not trimmed), each key as typed or
 * null when empty (null deletes the stored key), everything else carried over.
 */
export function settingsToSave(current: AppSettings, fields: GeneralFields): AppSettings {
  const key = (v: string) => (v === '' ? null : v);
  return {
    ...current,
    machineName: fields.machineName,
    anthropicApiKey: key(fields.anthropicApiKey),
    openaiApiKey: key(fields.openaiApiKey),
    googleApiKey: key(fields.googleApiKey),
  };
}

export const anyKeyTyped = (f: GeneralFields) => f.anthropicApiKey !== '' || f.openaiApiKey !== '' || f.googleApiKey !== '';
