// A hostile page against the real program: raw bridge messages of every wrong
// shape (wrong types, missing members, a 50 MB text, deep nesting), every app
// command with arguments of the wrong type, plugin commands that are not
// granted, and store names other than the settings file. The program stays up,
// answers each with its error text and writes nothing outside its folder.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, processAlive, until, type DesktopSession } from './harness.ts';

let app: DesktopSession;

beforeAll(async () => {
  app = await launchDesktop();
});

afterAll(async () => {
  await app?.quit();
});

// Posts what the page-side expression `make` evaluates to, straight to the
// script message handler (past the bridge script's own checks), and returns the
// parsed reply. Big texts are built in the page, not sent through the driver.
async function postRaw(make: string, ms = 30_000): Promise<unknown> {
  // The reply is awaited outside the script, so a slow one (a 50 MB message)
  // is not cut short by the driver's script time-out.
  await app.exec(
    'window.__hostileReply = undefined;' +
      `const message = (${make});` +
      'window.webkit.messageHandlers.vostrel.postMessage(message).then(' +
      '(reply) => { window.__hostileReply = JSON.parse(reply); },' +
      '(e) => { window.__hostileReply = { thrown: String(e) }; });',
  );
  return until('the reply', async () => (await app.exec('return window.__hostileReply;')) ?? undefined, ms);
}

const MALFORMED = { err: 'malformed IPC message' };
const FIFTY_MB = '"x".repeat(50 * 1024 * 1024)';

describe('malformed bridge messages', () => {
  const cases: [string, string][] = [
    ['an empty text', '""'],
    ['not JSON', '"{\\"cmd\\":"'],
    ['a JSON array', 'JSON.stringify(["get_settings"])'],
    ['a JSON number', '"42"'],
    ['not a text at all (a number)', '42'],
    ['not a text at all (an object)', '({ cmd: "get_settings" })'],
    ['ready as a text', 'JSON.stringify({ ready: "yes" })'],
    ['ready as a number', 'JSON.stringify({ ready: 1 })'],
    ['ready as null', 'JSON.stringify({ ready: null })'],
    ['no command', 'JSON.stringify({ args: {} })'],
    ['the command as a number', 'JSON.stringify({ cmd: 7 })'],
    ['the command as an object', 'JSON.stringify({ cmd: { name: "get_settings" } })'],
    ['bytes as a number', 'JSON.stringify({ cmd: "get_settings", bytes: 5 })'],
    ['nested 100,000 deep', '"[".repeat(100000) + "]".repeat(100000)'],
    ['arguments nested 10,000 deep', '`{"cmd":"get_settings","args":${"[".repeat(10000)}${"]".repeat(10000)}}`'],
  ];
  it.each(cases)('%s is refused and the program stays up', async (_name, make) => {
    expect(await postRaw(make)).toEqual(MALFORMED);
    expect(processAlive(app.pid)).toBe(true);
  });

  it('a malformed 50 MB message is refused', { timeout: 240_000 }, async () => {
    const make = `JSON.stringify({ cmd: ${FIFTY_MB} }).replace('"cmd":"', '"cmd":7,"x":"')`;
    expect(await postRaw(make, 200_000)).toEqual(MALFORMED);
    expect(processAlive(app.pid)).toBe(true);
  });

  it('a 50 MB argument text reaches the command, which refuses its type', { timeout: 240_000 }, async () => {
    const reply = await postRaw(`JSON.stringify({ cmd: "save_settings", args: { settings: ${FIFTY_MB} } })`, 200_000);
    expect(reply).toEqual({
      err: expect.stringMatching(/^invalid args `settings` for command `save_settings`: invalid type: string/),
    });
  });
});

describe('every command with arguments of the wrong type', () => {
  const wrong: [string, unknown][] = [
    ['numbers', 5],
    ['arrays', [1]],
    ['objects', { a: 1 }],
    ['booleans', true],
  ];
  const commands: [string, string[]][] = [
    ['save_settings', ['settings']],
    ['get_agent_key', ['agentId']],
    ['set_agent_key', ['agentId', 'key']],
    ['run_agent_stream', ['prompt', 'projectDir', 'responseId', 'systemPrompt', 'conversationContext']],
    ['run_agent', ['prompt', 'projectDir']],
  ];
  for (const [command, args] of commands) {
    it.each(wrong)(`${command} with %s refuses its first argument`, async (_kind, value) => {
      const reply = await app.invoke(command, Object.fromEntries(args.map((a) => [a, value])));
      expect(reply.err).toMatch(new RegExp(`^invalid args \`${args[0]}\` for command \`${command}\`: `));
    });
    it(`${command} with no argument object names a missing key`, async () => {
      for (const payload of [[1, 2], 'text', 7]) {
        const reply = await app.invoke(command, payload);
        expect(reply.err).toBe(`invalid args \`${args[0]}\` for command \`${command}\`: command ${command} missing required key ${args[0]}`);
      }
    });
  }
  it('get_settings takes no arguments and ignores wrong ones', async () => {
    expect((await app.invoke('get_settings', [1, { x: null }])).ok).toBeDefined();
  });
});

describe('plugin commands', () => {
  it.each([
    ['plugin:fs|read_text_file', { path: '/etc/passwd' }, 'fs.read_text_file not allowed on window "main"'],
    ['plugin:process|exit', { code: 0 }, 'process.exit not allowed on window "main"'],
    ['plugin:store|reset', { path: 'vostrel.json' }, 'store.reset not allowed on window "main"'],
    ['plugin:shell|execute', { program: 'bash', args: ['-c', 'touch /tmp/x'] }, 'program not allowed on the configured shell scope: bash'],
    ['plugin:shell|spawn', { program: 5 }, 'program not allowed on the configured shell scope: '],
  ])('%s is refused', async (cmd, args, err) => {
    expect(await app.invoke(cmd, args)).toEqual({ err });
  });

  // The settings file is the page's only store: a path out of the app-data
  // folder, and a name of the back end's own files in it (the MCP folder, the
  // Gemini policy, an atomic write's temporary file), are refused alike.
  const NOT_A_STORE = 'Only the settings file "vostrel.json" can be opened as a store.';
  const outside = ['../hostile-outside.json', '../../hostile-outside.json', '/tmp/hostile-outside.json',
    'sub/hostile-outside.json', '..', '.', ''];
  const inTheFolder = ['mcp', 'gemini-agent-policy.toml', '.vostrel.json.tmp-Ab12Cd', 'hostile-outside.json'];
  it.each([...outside, ...inTheFolder])('the store refuses the path %j', async (path) => {
    for (const cmd of ['load', 'set', 'save', 'delete', 'clear']) {
      const reply = await app.invoke(`plugin:store|${cmd}`, { path, key: 'k', value: 'v' });
      expect(reply.err).toBe(NOT_A_STORE);
    }
  });

  it('made none of those names in the app-data folder', () => {
    for (const name of inTheFolder) expect(existsSync(join(app.dataDir, name)), name).toBe(false);
  });

  it('left no stray store file behind', () => {
    // Only what find prints counts: other programs' files that vanish under /tmp while it
    // walks (compilers' temporaries, a wine prefix) make it exit non-zero.
    const found = spawnSync('find', [app.home, '/tmp', '-maxdepth', '6', '-name', 'hostile-outside.json'], {
      encoding: 'utf8',
    }).stdout;
    expect(found.trim()).toBe('');
  });
});

describe('a page that is not the app', () => {
  // The main frame may go to about:blank (the shell cannot tell it from a
  // frame's about:blank, which it lets through); that page gets no bridge, and
  // the script message handler, which every page of the view can reach, refuses
  // whatever it posts: only the app's own pages may invoke anything.
  it('the main frame on about:blank has no bridge and every command it posts is refused', async () => {
    await app.exec('location.href = "about:blank"; return null;');
    await until('about:blank', async () =>
      (await app.exec<string>('return location.href + " " + document.readyState;')) === 'about:blank complete'
        ? true
        : undefined,
    );
    expect(await app.exec('return typeof window.__VOSTREL_IPC__;')).toBe('undefined');
    const REFUSED = { err: "only the app's own pages may invoke commands" };
    for (const message of [
      { cmd: 'get_settings', args: {} },
      { cmd: 'plugin:store|get', args: { path: 'vostrel.json', key: 'auth' } },
      { ready: true },
    ]) {
      expect(await postRaw(`JSON.stringify(${JSON.stringify(message)})`), JSON.stringify(message)).toEqual(REFUSED);
    }
    await app.exec('location.href = "vostrel://localhost/index.html"; return null;');
    await app.waitForApp();
  });
});

describe('after all that', () => {
  it('the program still answers', async () => {
    expect(processAlive(app.pid)).toBe(true);
    expect((await app.invoke('get_settings')).ok).toBeDefined();
  });
});
