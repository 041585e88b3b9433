// The tray icon against a StatusNotifier host on the program's session bus
// (tray_host.c): the icon file is written at start whether or not a host is
// there; the indicator library is opened, and the icon registered with the
// host, only once a host is there, whether it appears after the start or is
// there at the start.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, until, type DesktopSession } from './harness.ts';

const here = dirname(fileURLToPath(import.meta.url));
let work: string;
let hostTool: string;
let app: DesktopSession;
let host: ChildProcess | undefined;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'vostrel-tray-'));
  hostTool = join(work, 'tray_host');
  const gio = execFileSync('pkg-config', ['--cflags', '--libs', 'gio-2.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', hostTool, join(here, 'tray_host.c'), ...gio], { stdio: 'inherit' });
  app = await launchDesktop();
}, 240_000);

afterAll(async () => {
  host?.kill();
  await app?.quit();
  rmSync(work, { recursive: true, force: true });
});

// Starts the host on the program's bus; resolves once it owns the name, with
// the registrations it has printed so far (the list keeps filling).
async function startHost(): Promise<string[]> {
  const lines: string[] = [];
  host = spawn(hostTool, [], { env: app.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let rest = '';
  host.stdout!.on('data', (chunk: Buffer) => {
    const parts = (rest + chunk.toString('utf8')).split('\n');
    rest = parts.pop()!;
    lines.push(...parts);
  });
  await until('the tray host', () => (lines.includes('ready') ? true : undefined));
  return lines;
}

const indicatorLoaded = (pid: number) => readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libayatana-appindicator3');

describe('the tray icon', () => {
  it('writes its icon file at start and leaves the indicator library closed while no host is on the bus', () => {
    const cache = app.env.XDG_CACHE_HOME ?? join(app.home, '.cache');
    expect(existsSync(join(cache, 'com.vostrel.hub', 'tray', 'vostrel-tray-main.png'))).toBe(true);
    expect(indicatorLoaded(app.pid)).toBe(false);
  });

  it('opens the indicator library and registers its icon when a host appears after the start, and at once when one is there', async () => {
    const registered = (lines: string[]) => (lines.some((l) => l.startsWith('registered ')) ? true : undefined);
    const lines = await startHost();
    await until('the indicator library', () => (indicatorLoaded(app.pid) ? true : undefined));
    await until('the icon registered with the host', () => registered(lines));
    lines.length = 0;
    await app.restart();
    await until('the indicator library after a restart', () => (indicatorLoaded(app.pid) ? true : undefined));
    await until('the icon registered again after a restart', () => registered(lines));
  });
});
