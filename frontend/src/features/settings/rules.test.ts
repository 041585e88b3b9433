import { describe, expect, it } from 'vitest';
import { defaultSettings } from '@/platform/settings';
import { anyKeyTyped, fieldsFrom, listedSections, lockState, openingState, settingsToSave } from './rules';
import { SETTINGS_SECTIONS } from './sections';

describe('settings pane rules', () => {
  it('lists every section in its order with its id and label; moderation only for staff', () => {
    expect(SETTINGS_SECTIONS.map((s) => [s.id, s.label])).toEqual([
      ['general', 'General'],
      ['security', 'Security'],
      ['projects', 'Projects'],
      ['agents', 'My agents'],
      ['organization', 'Organization'],
      ['api-keys', 'API Keys'],
      ['billing', 'Billing'],
      ['analytics', 'Analytics'],
      ['moderation', 'Moderation'],
    ]);
    expect(listedSections(false).map((s) => s.id)).not.toContain('moderation');
    expect(listedSections(true).map((s) => s.id)).toContain('moderation');
  });

  it.each([
    [null, 'general', false],
    [undefined, 'general', false],
    ['nonsense', 'general', false],
    ['Billing', 'general', false],
    ['projects', 'projects', true],
    ['moderation', 'moderation', true],
  ])('opening on %s starts on %s (page open: %s)', (initial, section, pageOpen) => {
    expect(openingState(initial)).toEqual({ section, pageOpen });
  });

  it.each([
    ['general', 'member', true, 'open'],
    ['billing', 'owner', true, 'open'],
    ['analytics', 'admin', true, 'open'],
    ['api-keys', 'member', true, 'admin-required'],
    ['billing', undefined, true, 'admin-required'],
    ['billing', undefined, false, 'no-organization'],
    ['organization', undefined, false, 'open'],
  ] as const)('%s for a %s (active org: %s) is %s', (section, role, hasOrg, expected) => {
    expect(lockState(section, role, hasOrg)).toBe(expected);
  });

  it('saves the machine name as typed, empty keys as null, and carries the base URL over', () => {
    const current = { ...defaultSettings(), apiBaseUrl: 'http://x', anthropicApiKey: 'sk-old', openaiApiKey: 'sk-o' };
    const fields = { ...fieldsFrom(current), machineName: '  box  ', anthropicApiKey: '', googleApiKey: 'AIza1' };
    expect(settingsToSave(current, fields)).toEqual({
      apiBaseUrl: 'http://x',
      machineName: '  box  ',
      anthropicApiKey: null,
      openaiApiKey: 'sk-o',
      googleApiKey: 'AIza1',
    });
    expect(anyKeyTyped(fieldsFrom(defaultSettings()))).toBe(false);
    expect(anyKeyTyped({ ...fieldsFrom(defaultSettings()), openaiApiKey: 'x' })).toBe(true);
  });
});
