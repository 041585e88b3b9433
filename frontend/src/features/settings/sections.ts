// The settings pane's sections: one fixed, ordered table of ids and labels, and the
// bodies that features register into it. A section whose feature has not registered
// its body is still listed and shows a plain placeholder, so the pane's order, ids and
// address never depend on which features are built in.
import type { ComponentType } from 'react';

export const SETTINGS_SECTION_IDS = [
  'general',
  'security',
  'projects',
  'agents',
  'organization',
  'api-keys',
  'billing',
  'analytics',
  'moderation',
] as const;

export type SettingsSectionId = (typeof SETTINGS_SECTION_IDS)[number];

export interface SettingsSectionMeta {
  id: SettingsSectionId;
  label: string;
  /** Open only to an owner or admin of the active organisation. */
  admin?: true;
  /** Listed only while the staff flag is true. */
  staffOnly?: true;
  /** Takes the whole width instead of the 42 rem column. */
  wide?: true;
}

export const SETTINGS_SECTIONS: readonly SettingsSectionMeta[] = [
  { id: 'general', label: 'General' },
  { id: 'security', label: 'Security' },
  { id: 'projects', label: 'Projects' },
  { id: 'agents', label: 'My agents' },
  { id: 'organization', label: 'Organization' },
  { id: 'api-keys', label: 'API Keys', admin: true },
  { id: 'billing', label: 'Billing', admin: true, wide: true },
  { id: 'analytics', label: 'Analytics', admin: true, wide: true },
  { id: 'moderation', label: 'Moderation', staffOnly: true },
];

/** What every section body is given by the pane. */
export interface SettingsSectionProps {
  /** Chooses another section exactly as a click in the list does. */
  onSelectSection: (id: SettingsSectionId) => void;
  /** The analytics section's way to the billing section. */
  onOpenBilling: () => void;
}

export type SectionComponent = ComponentType<SettingsSectionProps>;

/**
 * A section body: a component shown at once, or a loader run the first time the
 * section is shown (the pane shows "Loading…" meanwhile).
 */
export type SettingsSectionBody =
  | { id: SettingsSectionId; component: SectionComponent }
  | { id: SettingsSectionId; load: () => Promise<SectionComponent> };

const bodies = new Map<SettingsSectionId, SettingsSectionBody>();

/**
 * Puts a feature's body into its section, one line per feature:
 *   registerSettingsSection({ id: 'security', component: SecuritySection });
 *   registerSettingsSection({ id: 'billing', load: () => import('./BillingSection').then((m) => m.BillingSection) });
 * Registering a section twice is a programming error, never a silent overwrite.
 */
export function registerSettingsSection(body: SettingsSectionBody): void {
  if (!(SETTINGS_SECTION_IDS as readonly string[]).includes(body.id)) {
    throw new Error(`unknown settings section "${body.id}"`);
  }
  if (bodies.has(body.id)) throw new Error(`settings section "${body.id}" is registered twice`);
  bodies.set(body.id, body);
}

export function settingsSectionBody(id: SettingsSectionId): SettingsSectionBody | undefined {
  return bodies.get(id);
}

/** For tests: forget one registration. */
export function unregisterSettingsSection(id: SettingsSectionId): void {
  bodies.delete(id);
}

export function isSettingsSectionId(value: unknown): value is SettingsSectionId {
  return typeof value === 'string' && (SETTINGS_SECTION_IDS as readonly string[]).includes(value);
}
