import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc, type FakeIpc } from '@/test/fakeIpc';

const A1 = '11111111-1111-4111-8111-111111111111';
const A2 = '22222222-2222-4222-8222-222222222222';

let fake: FakeIpc;
let credentialStore: Map<string, string>;

async function load() {
  return asDesktop(fake, async () => ({
    forget: await import('./forgetAccount'),
    settings: await import('@/features/settings/settingsStore'),
  }));
}

beforeEach(() => {
  credentialStore = new Map([[A1, 'vs_key_one']]);
  fake = fakeIpc({
    // A2's key went to the app store while the credential store was unavailable, and still is.
    set_agent_key: ({ agentId, key }) => {
      if (agentId === A2) throw 'Secret Service is not available';
      if (key === null) credentialStore.delete(agentId as string);
      return null;
    },
    save_settings: () => null,
  });
  for (const [k, v] of Object.entries({
    chat_messages: { p: [] },
    local_projects: [{ projectId: 'p', agentId: A1 }],
    project_trust: { p: ['u'] },
    [`agent_key:${A2}`]: 'vs_key_two',
    [`network_cursor:${A1}`]: 'c1',
    [`network_inbound_applied:${A2}`]: 'org',
    app_settings: { machineName: 'box', apiBaseUrl: 'http://127.0.0.1:1' },
    schema_version: 2,
  }))
    fake.file.set(k, v);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('forgetting a deleted account on this machine', () => {
  it("removes the agent keys from both stores, the cursors and the history; keeps the machine's settings and fallback provider keys", async () => {
    const { forget, settings } = await load();
    settings.useSettingsStore.getState().setSettings({
      anthropicApiKey: 'sk-ant-x',
      openaiApiKey: null,
      googleApiKey: 'g-key',
      machineName: 'box',
      apiBaseUrl: 'http://127.0.0.1:1',
    });
    await forget.forgetAccountOnThisMachine([A1, A2]);

    expect(credentialStore.size).toBe(0);
    expect([...fake.file.keys()].sort()).toEqual(['app_settings', 'schema_version']);
    expect(fake.calls.some((c) => c.cmd === 'save_settings')).toBe(false);
    expect(settings.useSettingsStore.getState().settings).toMatchObject({ anthropicApiKey: 'sk-ant-x', googleApiKey: 'g-key' });
  });

  it('writes none of the removed keys again, whatever save comes after', async () => {
    const { forget, storage } = await asDesktop(fake, async () => ({
      forget: await import('./forgetAccount'),
      storage: (await import('@/platform/storage')).storage,
    }));
    await forget.forgetAccountOnThisMachine([A1]);
    await storage.set('chat_messages', { p: [] });
    await storage.set('local_projects', []);
    await storage.set(`network_cursor:${A1}`, 'c2');
    await storage.set('auth', null);
    expect([...fake.file.keys()].sort()).toEqual(['agent_key:' + A2, 'app_settings', 'auth', `network_inbound_applied:${A2}`, 'schema_version']);
  });

  it('logs a step that fails, without the key, and still runs the others', async () => {
    fake.commands['plugin:store|delete'] = (a) => {
      if (a.key === 'chat_messages') throw 'disk full';
      return fake.file.delete(a.key as string);
    };
    const { forget } = await load();
    await forget.forgetAccountOnThisMachine([A1, A2]);
    expect([...fake.file.keys()].sort()).toEqual(['app_settings', 'chat_messages', 'schema_version']);
    const warnings = vi.mocked(console.warn).mock.calls.map((c) => c.join(' '));
    expect(warnings.some((w) => w.startsWith('[SecuritySection] removing chat_messages failed:') && w.includes('disk full'))).toBe(true);
    expect(warnings.join('\n')).not.toContain('vs_key');
  });
});
