// The user's settings as the page holds them, and the settings pane's section registry.
// The pane's own section is General; every other feature puts its section into the pane
// with one registerSettingsSection call. The pane itself reaches the shell through
// register.tsx, loaded the first time settings open, so importing this entry never pulls
// the pane into a feature's code.
export * from './settingsStore';
export {
  registerSettingsSection,
  SETTINGS_SECTIONS,
  SETTINGS_SECTION_IDS,
  type SettingsSectionId,
  type SettingsSectionProps,
  type SettingsSectionBody,
} from './sections';
export type { SettingsPaneProps } from './SettingsPane';
export { registerSettingsPaneParts, type SettingsPaneParts } from './paneParts';
