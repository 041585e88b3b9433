// The desktop shell in its real window: page origin and CSP, the page bridge,
// the store plugin and permissions, the window's limits, navigation, events,
// persistence across a restart, and the process ending with its window.
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, processAlive, programPath, until, type DesktopSession } from './harness.ts';

const here = dirname(fileURLToPath(import.meta.url));

// The shared libraries mapped by the program's web processes (its children
// named WebKitWebProcess), from /proc.
function webProcessLibraries(program: number): string[] {
  const found = new Set<string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [comm, rest] = [stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), stat.slice(stat.lastIndexOf(')') + 2)];
      if (!comm.startsWith('WebKitWebProces') || Number(rest.split(' ')[1]) !== program) continue;
      for (const line of readFileSync(`/proc/${entry}/maps`, 'utf8').split('\n')) {
        const path = line.split(/\s+/)[5];
        if (path?.endsWith('.so')) found.add(path);
      }
    } catch {
      // the process ended while we looked
    }
  }
  return [...found];
}
// Runs' event streams: the claude stand-in on PATH replays the transcript a
// prompt names ("transcript:NAME", a file of this folder).
const transcripts = mkdtempSync(join(tmpdir(), 'vostrel-shell-transcripts-'));
const fakeBin = join(here, '../../tests/fixtures/bin');

// Starts a run from the page and gathers its events of every name until the
// final agent-chunk: the names in order, run-length coded ("agent-chunk*3"),
// and the chunks' text, where a run of more than 100,000 x's reads "<N x's>".
const streamInPage = `
  const [args, done] = [arguments[0], arguments[arguments.length - 1]];
  const ipc = window.__VOSTREL_IPC__;
  const names = [];
  const texts = [];
  const last = { payload: null };
  const note = (name) => {
    const run = names[names.length - 1];
    if (run && run.name === name) run.n++;
    else names.push({ name, n: 1 });
  };
  const finish = (error) => done({
    names: names.map((r) => r.name + '*' + r.n),
    text: texts.join('').replace(/x{100000,}/g, (m) => '<' + m.length + " x's>"),
    last: last.payload,
    error,
  });
  Promise.all(['agent-chunk', 'agent-session', 'agent-usage', 'agent-auth-fallback'].map((name) =>
    ipc.listen(name, (payload) => {
      if (payload.responseId !== args.responseId) return;
      note(name);
      if (name !== 'agent-chunk') return;
      texts.push(payload.chunk);
      if (payload.done || payload.error) { last.payload = payload; finish(null); }
    })))
    .then(() => ipc.invoke('run_agent_stream', args))
    .catch((e) => finish(String(e)));
`;
type Stream = { names: string[]; text: string; last: Record<string, unknown> | null; error: string | null };
const lines = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}\n`).join('');

let app: DesktopSession;

beforeAll(async () => {
  app = await launchDesktop({ env: { PATH: `${fakeBin}:${process.env.PATH ?? '/usr/bin:/bin'}`, FAKE_TRANSCRIPT_DIR: transcripts } });
});

afterAll(async () => {
  await app?.quit();
  rmSync(transcripts, { recursive: true, force: true });
});

describe('the page', () => {
  it('is the embedded front end on vostrel://localhost with the bridge frozen in place', async () => {
    const page = await app.exec<{ href: string; title: string; frozen: boolean; keys: string[] }>(
      'return { href: location.href, title: document.title, frozen: Object.isFrozen(window.__VOSTREL_IPC__),' +
        ' keys: Object.keys(window.__VOSTREL_IPC__).sort() };',
    );
    expect(page).toEqual({ href: 'vostrel://localhost/index.html', title: 'Vostrel', frozen: true, keys: ['invoke', 'listen'] });
  });

  it('runs no inline script (script-src self), but loads its own scripts', async () => {
    const result = await app.execAsync<{ inline: boolean; violation: string }>(
      'const done = arguments[arguments.length - 1];' +
        'let violation = "";' +
        'document.addEventListener("securitypolicyviolation", (e) => { violation = e.violatedDirective; });' +
        'const s = document.createElement("script"); s.textContent = "window.__inlineRan = true;";' +
        'document.head.appendChild(s);' +
        'setTimeout(() => done({ inline: window.__inlineRan === true, violation }), 50);',
    );
    expect(result.inline).toBe(false);
    expect(result.violation).toMatch(/^script-src/);
    const scripts = await app.exec<number>('return document.querySelectorAll("script[src]").length;');
    expect(scripts).toBeGreaterThan(0);
  });

  it('serves each embedded file byte for byte, and again when asked again', async () => {
    // The largest script of the build, fetched twice: each time the shell reads
    // it from the program file into memory that goes once WebKit has read it.
    const dist = join(here, '../../frontend/dist');
    const largest = readdirSync(join(dist, 'assets'))
      .filter((f) => f.endsWith('.js'))
      .map((f) => ({ f, size: statSync(join(dist, 'assets', f)).size }))
      .sort((x, y) => y.size - x.size)[0];
    expect(largest.size).toBeGreaterThan(16 * 4096);
    const texts = await app.execAsync<string[]>(
      'const [path, done] = [arguments[0], arguments[arguments.length - 1]];' +
        'const get = () => fetch(path).then((r) => r.text());' +
        'get().then((a) => get().then((b) => done([a, b]))).catch((e) => done([String(e)]));',
      `/assets/${largest.f}`,
    );
    const onDisk = readFileSync(join(dist, 'assets', largest.f), 'utf8');
    expect(texts).toEqual([onDisk, onDisk]);
  });

  it('serves missing files as 404 and extension-less routes as the app page', async () => {
    const statuses = await app.execAsync<number[]>(
      'const done = arguments[arguments.length - 1];' +
        'Promise.all(["/index.html", "/no-such-file.js", "/some/route"].map((p) => fetch(p).then((r) => r.status)))' +
        '.then(done, (e) => done(String(e)));',
    );
    expect(statuses).toEqual([200, 404, 200]);
  });
});

describe('commands through window.__VOSTREL_IPC__', () => {
  it('rejects unknown commands and refused plugin commands with their texts', async () => {
    expect(await app.invoke('get_Settings')).toEqual({ err: 'Command get_Settings not found' });
    expect(await app.invoke('plugin:store|reset', { path: 'vostrel.json' })).toEqual({
      err: 'store.reset not allowed on window "main"',
    });
    expect(await app.invoke('plugin:shell|execute', { program: 'sh', args: ['-c', 'true'] })).toEqual({
      err: 'program not allowed on the configured shell scope: sh',
    });
    expect(await app.invoke('plugin:shell|open', { path: 'file:///etc/passwd' })).toEqual({
      err: 'only http, https and mailto URLs can be opened',
    });
    expect(await app.invoke('plugin:store|get', { path: '../evil.json', key: 'x' })).toEqual({
      err: 'Only the settings file "vostrel.json" can be opened as a store.',
    });
  });

  it('round-trips settings with the provider keys in the keyring, not in the file', async () => {
    const settings = {
      anthropicApiKey: 'sk-ant-e2e-key',
      openaiApiKey: null,
      googleApiKey: 'g-e2e-key',
      machineName: 'e2e machine',
      apiBaseUrl: 'http://127.0.0.1:8787',
    };
    expect(await app.invoke('save_settings', { settings })).toEqual({ ok: null });
    expect(await app.invoke('get_settings')).toEqual({ ok: settings });
    const file = app.settingsFile()!;
    expect(file.app_settings).toEqual({ ...settings, anthropicApiKey: null, googleApiKey: null });
    expect(file.schema_version).toBe(2);
    const lookup = spawnSync('secret-tool', ['lookup', 'service', 'com.vostrel.hub', 'account', 'anthropicApiKey'], {
      env: app.env,
      encoding: 'utf8',
    });
    expect(lookup.stdout).toBe('sk-ant-e2e-key');
  });

  it('answers a missing argument with the argument error', async () => {
    expect(await app.invoke('get_agent_key', {})).toEqual({
      err: 'invalid args `agentId` for command `get_agent_key`: command get_agent_key missing required key agentId',
    });
  });

  it('keeps page keys in the store file through the store plugin', async () => {
    const path = 'vostrel.json';
    expect(await app.invoke('plugin:store|load', { path })).toEqual({ ok: null });
    expect(await app.invoke('plugin:store|set', { path, key: 'schema_version', value: 2 })).toEqual({ ok: null });
    expect(await app.invoke('plugin:store|set', { path, key: 'local_projects', value: [{ id: 'p1' }] })).toEqual({ ok: null });
    expect(await app.invoke('plugin:store|get', { path, key: 'local_projects' })).toEqual({ ok: [{ id: 'p1' }] });
    expect(await app.invoke('plugin:store|get', { path, key: 'absent' })).toEqual({ ok: null });
    expect(await app.invoke('plugin:store|delete', { path, key: 'absent' })).toEqual({ ok: false });
    expect(await app.invoke('plugin:store|save', { path })).toEqual({ ok: null });
    expect(app.settingsFile()).toMatchObject({ schema_version: 2, local_projects: [{ id: 'p1' }] });
    expect(await app.invoke('plugin:store|delete', { path, key: 'local_projects' })).toEqual({ ok: true });
    expect(await app.invoke('plugin:store|save', { path })).toEqual({ ok: null });
    expect(app.settingsFile()).not.toHaveProperty('local_projects');
  });

});

describe('events', () => {
  it('keeps an event that arrived before anyone listened for the first listener', async () => {
    const got = await app.execAsync<unknown[]>(
      'const done = arguments[arguments.length - 1];' +
        'window.__VOSTREL_IPC_DISPATCH__("e2e-early", { n: 1 });' +
        'const seen = [];' +
        'window.__VOSTREL_IPC__.listen("e2e-early", (p) => seen.push(p)).then(() => {' +
        '  window.__VOSTREL_IPC_DISPATCH__("e2e-early", { n: 2 });' +
        '  setTimeout(() => done(seen), 20);' +
        '});',
    );
    expect(got).toEqual([{ n: 1 }, { n: 2 }]);
  });
  // Tens of thousands of events reach the page in batches (bounded in events
  // and bytes, a huge event alone), each dispatched in slices of a few
  // milliseconds: every listener still gets every payload, in emitted order,
  // whatever the names.
  it('delivers a long stream of events of several names across many batches, every payload in order', async () => {
    const session = 'e2e-long-session';
    const line = (o: unknown) => JSON.stringify(o);
    const delta = (text: string) =>
      line({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } }, session_id: session });
    writeFileSync(
      join(transcripts, 'long'),
      [
        line({ type: 'system', subtype: 'init', session_id: session }),
        '@@lines 30000',
        delta('after the lines '),
        // Under the runner's 1 MiB for one JSON line (a longer one is dropped),
        // and still far over a batch's bytes: it travels alone.
        '@@bigline 900000',
        delta('after the big line'),
        line({ type: 'result', subtype: 'success', is_error: false, result: '', session_id: session, usage: { input_tokens: 3, output_tokens: 12 } }),
      ].join('\n') + '\n',
    );
    const responseId = 'e2e-long-stream';
    const got = await app.execAsync<Stream>(streamInPage, {
      prompt: 'transcript:long',
      projectDir: app.home,
      responseId,
      systemPrompt: '',
      conversationContext: '',
      agentProvider: 'claude',
    });
    expect(got.error).toBeNull();
    expect(got.text).toBe(`${lines(1, 30000)}after the lines <900000 x's>\nafter the big line`);
    expect(got.names).toEqual(['agent-session*1', 'agent-chunk*30003', 'agent-usage*1', 'agent-chunk*1']);
    expect(got.last).toEqual({ chunk: '', done: true, error: null, responseId });
  });
  it("delivers a run's events, sent before the reloaded page listened, to its first listener", async () => {
    // The run outlives the page that started it; its output (held back until the
    // agent sees the file) reaches the new page before anything there listens.
    const trigger = join(app.home, 'agent-go');
    const responseId = 'e2e-reload-run';
    const started = await app.invoke('run_agent_stream', {
      prompt: 'hi',
      projectDir: app.home,
      responseId,
      systemPrompt: '',
      conversationContext: '',
      agentProvider: 'custom',
      customCommand: `while [ ! -e '${trigger}' ]; do sleep 0.02; done; echo hello from the agent; touch '${trigger}.done'`,
    });
    expect(started).toEqual({ ok: null });
    await app.exec('window.__beforeReload = true; location.reload(); return null;');
    await until('the reloaded page', async () =>
      (await app.exec<boolean>('return !window.__beforeReload && !!window.__VOSTREL_IPC__;')) ? true : undefined,
    );
    writeFileSync(trigger, '');
    await until('the agent to finish', () => (existsSync(`${trigger}.done`) ? true : undefined));
    const chunks = await app.execAsync<{ chunk: string; done: boolean; error: unknown }[]>(
      'const [id, done] = [arguments[0], arguments[arguments.length - 1]]; const seen = [];' +
        'window.__VOSTREL_IPC__.listen("agent-chunk", (p) => {' +
        '  if (p.responseId !== id) return; seen.push(p); if (p.done || p.error) done(seen); });',
      responseId,
    );
    expect(chunks.map((c) => c.chunk).join('')).toContain('hello from the agent');
    expect(chunks.at(-1)).toMatchObject({ done: true, error: null });
  });
});

describe("the bridge's channel", () => {
  it("takes the page extension's function off the window before the page's scripts run", async () => {
    const seen = await app.exec<{ has: boolean; type: string }>(
      'return { has: "__VOSTREL_NATIVE__" in window, type: typeof window.__VOSTREL_NATIVE__ };',
    );
    expect(seen).toEqual({ has: false, type: 'undefined' });
  });

  // The program carries the page's end of the bridge and writes it out itself:
  // a copy of the program alone, in a folder with nothing beside it, still
  // speaks through it, and its web process loads the copy the program wrote.
  it('is carried by the program, which writes it out for its web process', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'vostrel-alone-'));
    const binary = join(dir, 'vostrel');
    copyFileSync(programPath(), binary);
    chmodSync(binary, 0o755);
    const alone = await launchDesktop({ binary });
    try {
      await alone.waitForApp();
      expect(await alone.invoke('nope')).toEqual({ err: 'Command nope not found' });
      const root = join(alone.home, '.cache/com.vostrel.hub/web-extensions');
      const written = readdirSync(root);
      expect(written).toEqual([expect.stringMatching(/^0\.2\.4-[0-9a-f]{16}$/)]);
      const extension = join(root, written[0], 'libvostrel_page.so');
      expect(readFileSync(extension)).toEqual(readFileSync(join(dirname(programPath()), 'page-extension/libvostrel_page.so')));
      expect(webProcessLibraries(alone.pid)).toContain(extension);
    } finally {
      await alone.quit();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('is refused when of another version: commands and events then go through the script message handler', async () => {
    // The program under a wrapper that keeps its log, with the extension built
    // as of another version in place of its own.
    const dir = mkdtempSync(join(tmpdir(), 'vostrel-other-extension-'));
    const log = join(dir, 'program.log');
    const wrapper = join(dir, 'vostrel');
    writeFileSync(wrapper, `#!/bin/sh\nexec '${programPath()}' "$@" >'${log}' 2>&1\n`);
    chmodSync(wrapper, 0o755);
    const other = join(dirname(programPath()), 'test-extensions/other-version');
    const refused = await launchDesktop({ binary: wrapper, env: { VOSTREL_TEST_PAGE_EXTENSION_DIR: other } });
    try {
      await refused.waitForApp();
      expect(webProcessLibraries(refused.pid)).toContain(join(other, 'libvostrel_page.so'));
      await until('the refusal in the log', () =>
        readFileSync(log, 'utf8').includes(
          `WARN vostrel::shell: the page extension in ${other} is of version 0.0.0-other, not 0.2.4: it is not used, ` +
            "and the page's bridge posts through the script message handler",
        )
          ? true
          : undefined,
      );
      expect(await refused.invoke('nope')).toEqual({ err: 'Command nope not found' });
      // Many batches, one of them a single event past the byte bound, as
      // script evaluations.
      const responseId = 'e2e-other-extension';
      const got = await refused.execAsync<Stream>(streamInPage, {
        prompt: 'hi',
        projectDir: refused.home,
        responseId,
        systemPrompt: '',
        conversationContext: '',
        agentProvider: 'custom',
        customCommand: "echo hello anyway; seq -f 'line %.0f' 1 30000; head -c 2000000 /dev/zero | tr '\\0' x; echo; echo the end",
      });
      expect(got.error).toBeNull();
      expect(got.text).toBe(`hello anyway\n${lines(1, 30000)}<2000000 x's>\nthe end\n`);
      expect(got.last).toMatchObject({ done: true, error: null });
    } finally {
      await refused.quit();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('the window', () => {
  it('is 1200 x 800 at start and never smaller than 900 x 600', async () => {
    const start = await app.windowRect();
    expect([start.width, start.height]).toEqual([1200, 800]);
    const small = await app.windowRect({ width: 400, height: 300 });
    expect(small.width).toBeGreaterThanOrEqual(900);
    expect(small.height).toBeGreaterThanOrEqual(600);
    const larger = await app.windowRect({ width: 1000, height: 700 });
    expect([larger.width, larger.height]).toEqual([1000, 700]);
  });

  describe('navigation', () => {
    let server: Server;
    let port = 0;
    const hits: string[] = [];
    beforeAll(async () => {
      server = createServer((req, res) => {
        hits.push(req.url ?? '');
        res.end('<p>elsewhere</p>');
      });
      await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
      port = (server.address() as { port: number }).port;
    });
    afterAll(async () => {
      // WebKit may hold an idle connection open; don't wait for it to time out.
      server.closeAllConnections();
      await new Promise<void>((done) => server.close(() => done()));
    });

    it('stays on the app origin and hands web links to the system browser', async () => {
      const url = `http://127.0.0.1:${port}/away`;
      await app.exec('location.href = arguments[0]; return null;', url);
      await until('the link to reach the system browser', () => (app.openedUrls().includes(url) ? true : undefined));
      // A real click (a user gesture): a new-window link.
      await app.exec(
        'const a = document.createElement("a"); a.id = "e2e-link"; a.href = arguments[0]; a.target = "_blank";' +
          'a.textContent = "away"; a.style = "position:fixed;top:0;left:0;padding:20px;z-index:99999";' +
          'document.body.appendChild(a); return null;',
        `${url}?blank`,
      );
      const link = await app.webdriver<Record<string, string>>('POST', '/element', { using: 'css selector', value: '#e2e-link' });
      await app.webdriver('POST', `/element/${Object.values(link)[0]}/click`, {});
      await until('the new-window link to reach the system browser', () =>
        app.openedUrls().includes(`${url}?blank`) ? true : undefined,
      );
      expect(await app.exec('return location.href;')).toBe('vostrel://localhost/index.html');
      expect(hits).toEqual([]);
      expect(await app.invoke('plugin:shell|open', { path: 'mailto:someone@example.com' })).toEqual({ ok: null });
      await until('the mailto link', () => (app.openedUrls().includes('mailto:someone@example.com') ? true : undefined));
    });

    it('hands mail links on with only their subject, body, cc and bcc', async () => {
      // Through the opener, and as a link the page follows: attach (which some
      // mail clients honour with a local file) and every other field are dropped.
      const opened = 'mailto:a@example.com?subject=Hi&body=There';
      expect(
        await app.invoke('plugin:shell|open', { path: 'mailto:a@example.com?subject=Hi&ATTACH=/etc/passwd&body=There' }),
      ).toEqual({ ok: null });
      await until('the opened mail link', () => (app.openedUrls().includes(opened) ? true : undefined));
      await app.exec('location.href = arguments[0]; return null;', 'mailto:b@example.com?attach=/etc/passwd&cc=c@example.com');
      await until('the followed mail link', () =>
        app.openedUrls().includes('mailto:b@example.com?cc=c@example.com') ? true : undefined,
      );
      expect(app.openedUrls().filter((u) => u.includes('attach'))).toEqual([]);
    });
  });
});

describe('across restarts', () => {
  it('keeps localStorage and the store file', async () => {
    await app.exec('localStorage.setItem("e2e", "kept"); return null;');
    await app.restart();
    expect(await app.exec('return localStorage.getItem("e2e");')).toBe('kept');
    expect(await app.invoke('plugin:store|get', { path: 'vostrel.json', key: 'schema_version' })).toEqual({ ok: 2 });
  });

  it('ends the process when the window is closed', async () => {
    const pid = app.pid;
    expect(processAlive(pid)).toBe(true);
    await app.webdriver('DELETE', '/window');
    await until('the program to exit', () => (processAlive(pid) ? undefined : true));
  });
});

describe('start-up failures', () => {
  it('stops with exit code 101 and the build error when there is no display', () => {
    const home = mkdtempSync(join(tmpdir(), 'vostrel-nodisplay-'));
    try {
      const run = spawnSync(programPath(), [], {
        env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, NO_COLOR: '1' },
        encoding: 'utf8',
        timeout: 30_000,
      });
      expect(run.status).toBe(101);
      expect(run.stderr).toMatch(/^error while running Vostrel: Display\("cannot open display: "\)$/m);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
