/**
 * Start-up and memory of the desktop program against a bare WebKitGTK window
 * that shows the same front end (bench/bare_webkit.c), side by side in one run.
 *
 *   scripts/build local build/test -DVOSTREL_AUTOMATION=ON   # the program, with automation
 *   npx tsx bench/startup.ts [runs]                          # default 7 runs of each
 *
 * Both programs are started by WebKitWebDriver under Xvfb, alternately, each in
 * its own temporary HOME (reused across its runs, as a user's would be). Start-up
 * is the time from the process's start (from /proc) to the page's
 * DOMContentLoaded (the page's own clock); memory is the proportional set size
 * (PSS) summed over the whole process tree — the program and its WebKit web,
 * network and GPU processes — once the page has loaded and settled. Medians are
 * printed with the program's overhead over the bare engine; the goal is < 10 %.
 * $VOSTREL_BUILD_DIR selects the build (default build/test).
 */
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchDesktop, type DesktopSession } from '../e2e/desktop/harness.ts';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..');
const runs = Number(process.argv[2] ?? 7);

function buildBare(dir: string): string {
  const out = join(dir, 'bare-webkit');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' })
    .trim()
    .split(/\s+/);
  execFileSync('cc', ['-O2', '-o', out, join(here, 'bare_webkit.c'), ...flags], { stdio: 'inherit' });
  return out;
}

const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

/** The process's start as epoch milliseconds (10 ms resolution). */
function processStartMs(pid: number): number {
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const bootMs = Date.now() - uptime * 1000;
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) / CLK_TCK) * 1000;
}

function tree(root: number): number[] {
  const parent = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parent) if (ppid === out[i]) out.push(pid);
  return out;
}

function pssKiB(pids: number[]): number {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {
      // gone
    }
  }
  return total;
}

interface Sample {
  startupMs: number;
  pssMiB: number;
  processes: number;
}

async function sample(s: DesktopSession): Promise<Sample> {
  const dcl = await s.exec<number>(
    'const n = performance.getEntriesByType("navigation")[0];' +
      'return performance.timeOrigin + n.domContentLoadedEventStart;',
  );
  const startupMs = dcl - processStartMs(s.pid);
  // Let the page settle for a second before reading memory.
  await s.execAsync('const done = arguments[arguments.length - 1]; setTimeout(done, 1000);');
  const pids = tree(s.pid);
  return { startupMs, pssMiB: pssKiB(pids) / 1024, processes: pids.length };
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'vostrel-bench-'));
  const bare = buildBare(work);
  const dist = join(repo, 'frontend/dist');
  const sessions = {
    vostrel: await launchDesktop(),
    bare: await launchDesktop({ binary: bare, env: { BARE_ROOT: dist } }),
  };
  const results: Record<keyof typeof sessions, Sample[]> = { vostrel: [], bare: [] };
  try {
    for (let i = 0; i < runs; i++) {
      const order: (keyof typeof sessions)[] = i % 2 ? ['bare', 'vostrel'] : ['vostrel', 'bare'];
      for (const name of order) {
        // The first session was started by launchDesktop; later ones by restart.
        if (i > 0) await sessions[name].restart();
        results[name].push(await sample(sessions[name]));
      }
    }
  } finally {
    await sessions.vostrel.quit();
    await sessions.bare.quit();
    rmSync(work, { recursive: true, force: true });
  }

  const fmt = (n: number) => n.toFixed(1).padStart(8);
  console.log(`runs: ${runs} of each`);
  console.log('             start→DOMContentLoaded (ms)   memory PSS (MiB)   processes');
  for (const name of ['vostrel', 'bare'] as const) {
    const r = results[name];
    console.log(
      `${name.padEnd(10)} ${fmt(median(r.map((x) => x.startupMs)))}${' '.repeat(24)}${fmt(median(r.map((x) => x.pssMiB)))}` +
        `${' '.repeat(10)}${median(r.map((x) => x.processes))}`,
    );
  }
  const over = (a: number, b: number) => `${(((a - b) / b) * 100).toFixed(1)} %`;
  const t = [median(results.vostrel.map((x) => x.startupMs)), median(results.bare.map((x) => x.startupMs))];
  const m = [median(results.vostrel.map((x) => x.pssMiB)), median(results.bare.map((x) => x.pssMiB))];
  console.log(`overhead   start-up ${over(t[0], t[1])}   memory ${over(m[0], m[1])}   (goal: < 10 % each)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
