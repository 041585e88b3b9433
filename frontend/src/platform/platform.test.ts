import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc, type FakeIpc } from '@/test/fakeIpc';

const loadPlatform = () => import('@/platform');

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
});
afterEach(() => vi.restoreAllMocks());

describe('web host', () => {
  it('is not the desktop and keeps values as JSON under "vostrel:"', async () => {
    const p = await loadPlatform();
    expect(p.isDesktop).toBe(false);
    await p.storage.set('auth', { token: 't', userId: 'u', username: 'n' });
    expect(localStorage.getItem('vostrel:auth')).toBe('{"token":"t","userId":"u","username":"n"}');
    expect(await p.storage.get('auth')).toEqual({ token: 't', userId: 'u', username: 'n' });
    expect(await p.storage.get('missing')).toBeNull();
    await p.storage.delete('auth');
    expect(localStorage.getItem('vostrel:auth')).toBeNull();
  });

  it('reads a stored text that is not JSON as absent', async () => {
    const p = await loadPlatform();
    localStorage.setItem('vostrel:auth', '{not json');
    expect(await p.storage.get('auth')).toBeNull();
  });

  it('clears only its own keys', async () => {
    const p = await loadPlatform();
    for (const k of ['a', 'b', 'c']) await p.storage.set(k, 1);
    localStorage.setItem('other', 'keep');
    localStorage.setItem('vostrelish', 'keep');
    await p.storage.clear();
    expect(Object.keys(localStorage).sort()).toEqual(['other', 'vostrelish']);
  });

  it('loads settings over the defaults and always with the default base URL', async () => {
    const p = await loadPlatform();
    localStorage.setItem('vostrel:app_settings', JSON.stringify({ machineName: 'box', apiBaseUrl: 'https://elsewhere', openaiApiKey: 7 }));
    const s = await p.loadSettings();
    expect(s).toEqual({ ...p.defaultSettings(), machineName: 'box' });
    await p.saveSettings({ ...s, machineName: 'other' });
    expect(JSON.parse(localStorage.getItem('vostrel:app_settings')!).machineName).toBe('other');
  });

  it('has no agent runs, keys or events', async () => {
    const p = await loadPlatform();
    await expect(p.runAgentStream({})).rejects.toThrow('Agent streaming is only available on desktop agent machines.');
    expect(await p.getAgentKey('x')).toBeNull();
    await p.setAgentKey('x', 'vs_abc');
    expect(localStorage.length).toBe(0);
    const stop = await p.listenEvent('agent-chunk', () => undefined);
    expect(stop()).toBeUndefined();
  });

  it('opens links in a new browsing context without opener', async () => {
    const p = await loadPlatform();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await p.openExternal('https://example.test/terms');
    expect(open).toHaveBeenCalledWith('https://example.test/terms', '_blank', 'noopener,noreferrer');
  });
});

describe('desktop host', () => {
  const AGENT = '7b0c3a4e-1f2d-4c5b-9a8e-0123456789ab';
  let fake: FakeIpc;
  let p: Awaited<ReturnType<typeof loadPlatform>>;

  beforeEach(async () => {
    fake = fakeIpc();
    p = await asDesktop(fake, loadPlatform);
  });

  it('keeps the namespace in the store file and saves after every write', async () => {
    expect(p.isDesktop).toBe(true);
    await p.storage.set('schema_version', 2);
    await p.storage.delete('auth');
    await p.storage.clear();
    const seq = fake.calls.map((c) => c.cmd);
    expect(seq).toEqual([
      'plugin:store|load', 'plugin:store|set', 'plugin:store|save',
      'plugin:store|load', 'plugin:store|delete', 'plugin:store|save',
      'plugin:store|load', 'plugin:store|clear', 'plugin:store|save',
    ]);
    expect(fake.calls.every((c) => c.args.path === 'vostrel.json')).toBe(true);
    expect(localStorage.length).toBe(0);
  });

  it('saves settings and rewrites them without keys the back end left out', async () => {
    fake.commands.save_settings = ({ settings }) => {
      // The back end keeps the Anthropic key in the credential store and writes the rest.
      const { googleApiKey: _dropped, ...rest } = settings as Record<string, unknown>;
      fake.file.set('app_settings', { ...rest, anthropicApiKey: null, openaiApiKey: 'sk-file' });
      return null;
    };
    fake.commands.get_settings = () => ({ anthropicApiKey: 'sk-a', openaiApiKey: null, googleApiKey: null, machineName: 'm', apiBaseUrl: 'http://x' });
    const record = { anthropicApiKey: 'sk-a', openaiApiKey: 'sk-o', googleApiKey: 'g', machineName: 'box', apiBaseUrl: 'http://127.0.0.1:1' };
    await p.saveSettings(record);
    expect(fake.file.get('app_settings')).toEqual({ ...record, anthropicApiKey: null, openaiApiKey: 'sk-file', googleApiKey: null });
    expect(await p.loadSettings()).toMatchObject({ anthropicApiKey: 'sk-a', machineName: 'm', apiBaseUrl: 'http://x' });
  });

  it('passes a save_settings failure to the caller and writes nothing', async () => {
    fake.commands.save_settings = () => Promise.reject('Store error: disk full');
    await expect(p.saveSettings(p.defaultSettings())).rejects.toBe('Store error: disk full');
    expect(fake.file.has('app_settings')).toBe(false);
  });

  it.each([
    ['credential store answers', () => 'vs_store', 'vs_copy', 'vs_store'],
    ['store has none: the app-store copy', () => null, 'vs_copy', 'vs_copy'],
    ['store unavailable: the app-store copy', () => Promise.reject('No Secret Service'), 'vs_copy', 'vs_copy'],
    ['neither has one', () => '', undefined, null],
  ])('getAgentKey: %s', async (_name, answer, copy, expected) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.commands.get_agent_key = answer;
    if (copy !== undefined) fake.file.set(`agent_key:${AGENT}`, copy);
    expect(await p.getAgentKey(AGENT)).toBe(expected);
    expect(warn.mock.calls.some((c) => c[0] === '[platform] credential store unavailable for agent keys:')).toBe(
      _name.includes('unavailable'),
    );
  });

  it('setAgentKey removes the app-store copy after a successful store, even when that delete fails', async () => {
    fake.commands.set_agent_key = () => null;
    fake.file.set(`agent_key:${AGENT}`, 'vs_old');
    await p.setAgentKey(AGENT, 'vs_new');
    expect(fake.file.has(`agent_key:${AGENT}`)).toBe(false);
    fake.commands['plugin:store|delete'] = () => Promise.reject('store broken');
    await expect(p.setAgentKey(AGENT, 'vs_new')).resolves.toBeUndefined();
  });

  it('setAgentKey keeps the key in the app store while the credential store is unavailable', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.commands.set_agent_key = () => Promise.reject('Secret Service unavailable');
    await p.setAgentKey(AGENT, 'vs_kept');
    expect(fake.file.get(`agent_key:${AGENT}`)).toBe('vs_kept');
    await p.setAgentKey(AGENT, null);
    expect(fake.file.has(`agent_key:${AGENT}`)).toBe(false);
  });

  it.each(['not a Vostrel API key', 'agent_id must be a UUID'])('setAgentKey reports "%s" and stores nothing', async (text) => {
    fake.commands.set_agent_key = () => Promise.reject(text);
    await expect(p.setAgentKey(AGENT, 'bad')).rejects.toThrow(text);
    expect([...fake.file.keys()]).toEqual([]);
  });

  it('runs agents and delivers events through the bridge', async () => {
    fake.commands.run_agent_stream = (args) => (args.prompt === 'fail' ? Promise.reject('project_dir must not be empty') : null);
    await expect(p.runAgentStream({ prompt: 'hi', responseId: 'r1' })).resolves.toBeUndefined();
    expect(fake.calls.at(-1)).toEqual({ cmd: 'run_agent_stream', args: { prompt: 'hi', responseId: 'r1' } });
    await expect(p.runAgentStream({ prompt: 'fail' })).rejects.toThrow('project_dir must not be empty');
    const got: unknown[] = [];
    const stop = await p.listenEvent('agent-chunk', (payload) => got.push(payload));
    fake.emit('agent-chunk', { responseId: 'r1', text: 'a' });
    stop();
    fake.emit('agent-chunk', { responseId: 'r1', text: 'b' });
    expect(got).toEqual([{ responseId: 'r1', text: 'a' }]);
  });

  it('opens links with the shell plugin', async () => {
    fake.commands['plugin:shell|open'] = () => null;
    await p.openExternal('https://example.test');
    expect(fake.calls.at(-1)).toEqual({ cmd: 'plugin:shell|open', args: { path: 'https://example.test' } });
  });

  describe('checkForUpdates', () => {
    it.each([
      ['no update', () => null, true, []],
      ['the check is refused', () => Promise.reject('not allowed'), true, []],
      ['declined', () => ({ version: '1.2.0' }), false, []],
      // The work waiting for the window to close (a store save) is done before the restart.
      ['accepted', () => ({ version: '1.2.0' }), true, ['plugin:updater|download_and_install', 'plugin:store|save', 'plugin:process|restart']],
    ])('%s', async (_name, check, answer, after) => {
      fake.commands['plugin:updater|check'] = check;
      fake.commands['plugin:updater|download_and_install'] = () => null;
      fake.commands['plugin:process|restart'] = () => null;
      const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer);
      p.onBeforeClose(() => fake.ipc.invoke('plugin:store|save', { path: 'vostrel.json' }));
      await p.checkForUpdates();
      const cmds = fake.calls.map((c) => c.cmd);
      expect(cmds.slice(1)).toEqual(after);
      if (_name === 'declined' || _name === 'accepted') {
        expect(confirm).toHaveBeenCalledWith('Vostrel 1.2.0 is available. Download and install?');
      } else {
        expect(confirm).not.toHaveBeenCalled();
      }
    });
  });
});
