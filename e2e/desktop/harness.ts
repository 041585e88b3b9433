/**
 * Desktop end-to-end harness: the real program (build/…/src/shell/vostrel) in a
 * real window under Xvfb, driven through WebKitWebDriver (W3C WebDriver).
 *
 *   import { launchDesktop } from './harness.ts';
 *
 *   const app = await launchDesktop({ env: { FOO: '1' } });   // or { home } to reuse a HOME
 *   await app.exec('return document.title');                  // a script in the page, its return value
 *   await app.execAsync('arguments[0](42)');                  // async: the last argument is the callback
 *   await app.invoke('get_settings');                          // window.__VOSTREL_IPC__.invoke → {ok} | {err}
 *   await app.screenshot('e2e/desktop/artifacts/x.png');       // PNG of the window
 *   await app.restart();                                       // quit, start again with the same HOME
 *   await app.quit();                                          // close the window and tear everything down
 *
 * Every launch gets: a temporary HOME (kept across restart) with XDG_DATA_HOME,
 * XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR inside it, so the settings
 * file is at `app.dataDir/vostrel.json`; its own Xvfb display; a private D-Bus
 * session with an unlocked gnome-keyring-daemon (the Secret Service); a
 * WebKitWebDriver on a free loopback port; and a URL handler that records what
 * the program hands to the system browser instead of opening it (app.openedUrls()).
 * The program is taken from $VOSTREL_BUILD_DIR/src/shell/vostrel (scripts/test
 * sets it; it must be built with -DVOSTREL_AUTOMATION=ON).
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export interface LaunchOptions {
  /** Extra environment for the program (and the driver that starts it). */
  env?: Record<string, string>;
  /** An existing HOME to reuse (it is then not removed by quit). */
  home?: string;
  /** Start without a Secret Service on the bus. */
  noKeyring?: boolean;
  /** Another WebKitGTK program to drive (the benchmark's bare baseline); it is
   * then only waited for until its page has loaded. */
  binary?: string;
}

export interface DesktopSession {
  home: string;
  /** The application-data folder ($XDG_DATA_HOME/com.vostrel.hub). */
  dataDir: string;
  /** The program's process id (a child of the driver). */
  pid: number;
  /** The environment the program runs in (HOME, XDG folders, DISPLAY, D-Bus session). */
  env: Record<string, string>;
  exec<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  execAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  invoke(cmd: string, args?: unknown): Promise<{ ok?: unknown; err?: unknown }>;
  screenshot(path?: string): Promise<Buffer>;
  windowRect(rect?: { width?: number; height?: number; x?: number; y?: number }): Promise<Rect>;
  /** Waits until the page is the app's own and fully loaded. */
  waitForApp(): Promise<void>;
  /** URLs the program asked the desktop to open. */
  openedUrls(): string[];
  /** Reads and parses the settings file, or null when it does not exist. */
  settingsFile(): Record<string, unknown> | null;
  /** Closes the window (ending the program) and starts it again with the same HOME. */
  restart(): Promise<void>;
  /** Closes the window; resolves once the program has exited. Keeps the environment. */
  closeWindow(): Promise<void>;
  quit(): Promise<void>;
  /** Raw WebDriver command against the current session. */
  webdriver<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const DEADLINE_MS = 30_000;

export function programPath(): string {
  const dir = process.env.VOSTREL_BUILD_DIR ?? resolve(dirname(fileURLToPath(import.meta.url)), '../../build/test');
  const bin = join(dir, 'src/shell/vostrel');
  if (!existsSync(bin)) {
    throw new Error(`the desktop program is not built: ${bin} (set VOSTREL_BUILD_DIR; build with -DVOSTREL_AUTOMATION=ON)`);
  }
  return bin;
}

async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const addr = srv.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      srv.close(() => resolvePort(port));
    });
  });
}

function readLine(child: ChildProcess, stream: NodeJS.ReadableStream, what: string): Promise<string> {
  return new Promise((resolveLine, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), DEADLINE_MS);
    const onData = (chunk: Buffer) => {
      const from = buf.length; // only the new piece can hold the line's end
      buf += chunk.toString();
      const nl = buf.indexOf('\n', from);
      if (nl >= 0) {
        clearTimeout(timer);
        stream.off('data', onData);
        resolveLine(buf.slice(0, nl).trim());
      }
    };
    stream.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited (${code}) before it was ready`));
    });
  });
}

/** Retries `probe` until it returns a value other than undefined, or the deadline passes. */
export async function until<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, ms = DEADLINE_MS): Promise<T> {
  const end = Date.now() + ms;
  let delay = 10;
  let last: unknown;
  for (;;) {
    try {
      const v = await probe();
      if (v !== undefined) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await new Promise((r) => setTimeout(r, delay));
    delay = Math.min(delay * 2, 200);
  }
}

function stop(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    child.once('exit', () => done());
    child.kill('SIGTERM');
  });
}

async function childPids(parent: number): Promise<number[]> {
  const out: number[] = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === parent) out.push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  return out;
}

export function processAlive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

interface Environment {
  home: string;
  ownHome: boolean;
  env: Record<string, string>;
  xvfb: ChildProcess;
  dbus: ChildProcess;
  keyring?: ChildProcess;
  driver: ChildProcess;
  driverUrl: string;
}

function prepareHome(home: string): Record<string, string> {
  const dirs = {
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);
  // A URL handler that records instead of starting a browser.
  const opener = join(home, 'record-url.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${join(home, 'opened-urls.txt')}"\n`);
  chmodSync(opener, 0o755);
  const apps = join(dirs.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'vostrel-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test URL recorder\nExec=${opener} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n',
  );
  writeFileSync(
    join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\n' +
      ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=vostrel-test-opener.desktop\n`).join(''),
  );
  return dirs;
}

async function startEnvironment(opts: LaunchOptions): Promise<Environment> {
  const ownHome = !opts.home;
  const home = opts.home ?? mkdtempSync(join(tmpdir(), 'vostrel-desktop-'));
  const dirs = prepareHome(home);
  const base: Record<string, string> = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: home,
    ...dirs,
    LANG: 'C.UTF-8',
    NO_COLOR: '1',
    // No GPU here; software rendering avoids probing for one.
    LIBGL_ALWAYS_SOFTWARE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    GTK_A11Y: 'none',
    NO_AT_BRIDGE: '1',
  };

  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    env: base,
  });
  const display = await readLine(xvfb, xvfb.stdio[3] as NodeJS.ReadableStream, 'Xvfb');
  base.DISPLAY = `:${display}`;

  const dbus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: base,
  });
  base.DBUS_SESSION_BUS_ADDRESS = await readLine(dbus, dbus.stdout!, 'dbus-daemon');

  let keyring: ChildProcess | undefined;
  if (!opts.noKeyring) {
    keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      stdio: ['pipe', 'ignore', 'ignore'],
      env: base,
    });
    keyring.stdin!.end('pw');
    await new Promise<void>((done, reject) => {
      const wait = spawn('gdbus', ['wait', '--session', '--timeout', '30', 'org.freedesktop.secrets'], {
        stdio: 'ignore',
        env: base,
      });
      wait.once('exit', (code) => (code === 0 ? done() : reject(new Error('the keyring did not start'))));
    });
  }

  const env = { ...base, ...(opts.env ?? {}) };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: 'ignore', env });
  const driverUrl = `http://127.0.0.1:${port}`;
  await until('WebKitWebDriver', async () => {
    const r = await fetch(`${driverUrl}/status`);
    const body = (await r.json()) as { value?: { ready?: boolean } };
    return body.value?.ready ? true : undefined;
  });
  return { home, ownHome, env, xvfb, dbus, keyring, driver, driverUrl };
}

async function wd<T>(base: string, method: string, path: string, body?: unknown): Promise<T> {
  const r = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = (await r.json().catch(() => ({}))) as { value?: unknown };
  if (!r.ok) {
    const v = (json.value ?? {}) as { error?: string; message?: string };
    throw new Error(`WebDriver ${method} ${path}: ${v.error ?? r.status} ${v.message ?? ''}`.trim());
  }
  return json.value as T;
}

export async function launchDesktop(opts: LaunchOptions = {}): Promise<DesktopSession> {
  const binary = opts.binary ?? programPath();
  const isApp = !opts.binary;
  const envr = await startEnvironment(opts);
  let sessionId = '';
  let pid = 0;

  const openSession = async () => {
    const before = new Set(await childPids(envr.driver.pid!));
    const created = await wd<{ sessionId: string }>(envr.driverUrl, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    sessionId = created.sessionId;
    pid = await until('the program process', async () => {
      const now = (await childPids(envr.driver.pid!)).filter((p) => !before.has(p));
      return now[0];
    });
    session.pid = pid;
    await session.waitForApp();
  };

  const call = <T>(method: string, path: string, body?: unknown) =>
    wd<T>(envr.driverUrl, method, `/session/${sessionId}${path}`, body);

  const session: DesktopSession = {
    home: envr.home,
    dataDir: join(envr.env.XDG_DATA_HOME, 'com.vostrel.hub'),
    pid: 0,
    env: envr.env,
    exec: (script, ...args) => call('POST', '/execute/sync', { script, args }),
    execAsync: (script, ...args) => call('POST', '/execute/async', { script, args }),
    invoke: (cmd, args) =>
      call('POST', '/execute/async', {
        script:
          'const done = arguments[arguments.length - 1];' +
          'window.__VOSTREL_IPC__.invoke(arguments[0], arguments[1]).then(' +
          '(v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e === undefined ? null : e }));',
        args: args === undefined ? [cmd] : [cmd, args],
      }),
    async screenshot(path) {
      const png = Buffer.from(await call<string>('GET', '/screenshot'), 'base64');
      if (path) {
        mkdirSync(resolve(path, '..'), { recursive: true });
        writeFileSync(path, png);
      }
      return png;
    },
    async windowRect(rect) {
      if (rect) return call<Rect>('POST', '/window/rect', rect);
      return call<Rect>('GET', '/window/rect');
    },
    async waitForApp() {
      await until('the app page', async () => {
        const state = await call<{ href: string; ready: string; ipc: boolean }>('POST', '/execute/sync', {
          script: 'return { href: location.href, ready: document.readyState, ipc: !!window.__VOSTREL_IPC__ };',
          args: [],
        });
        const loaded = state.ready === 'complete' && state.href !== 'about:blank';
        return loaded && (!isApp || (state.href.startsWith('vostrel://localhost/') && state.ipc)) ? true : undefined;
      });
    },
    openedUrls() {
      const file = join(envr.home, 'opened-urls.txt');
      return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    },
    settingsFile() {
      const file = join(session.dataDir, 'vostrel.json');
      return existsSync(file) ? (JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>) : null;
    },
    async closeWindow() {
      if (!sessionId) return;
      const old = pid;
      // A session whose program is gone is only forgotten: the driver would wait
      // for a window that cannot answer any more.
      if (processAlive(old)) await wd(envr.driverUrl, 'DELETE', `/session/${sessionId}`).catch(() => undefined);
      sessionId = '';
      await until('the program to exit', () => (processAlive(old) ? undefined : true));
    },
    async restart() {
      await session.closeWindow();
      await openSession();
    },
    async quit() {
      await session.closeWindow().catch(() => undefined);
      await stop(envr.driver);
      await stop(envr.keyring);
      await stop(envr.dbus);
      await stop(envr.xvfb);
      if (envr.ownHome) rmSync(envr.home, { recursive: true, force: true });
    },
    webdriver: (method, path, body) => call(method, path, body),
  };

  try {
    await openSession();
  } catch (e) {
    await session.quit();
    throw e;
  }
  return session;
}
