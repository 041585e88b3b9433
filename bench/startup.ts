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
 * printed with the program's overhead over the bare engine (goal: memory within
 * 5 %), then where the memory goes: each process's PSS split into anonymous and
 * file-backed pages with its thread count, the mappings of the program's own
 * process that hold more than the bare window's, and the libraries it has
 * loaded that the bare window's has not.
 * $VOSTREL_BUILD_DIR selects the build (default build/test);
 * `--baseline PATH` adds another build of the program (an earlier commit's) to
 * the same run, named by its folder; give it more than once for several, e.g.
 * `npx tsx bench/startup.ts 7 --baseline /tmp/e19920b/vostrel --baseline /tmp/6f8eab5/vostrel`.
 */
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchDesktop, type DesktopSession } from '../e2e/desktop/harness.ts';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..');
const args = process.argv.slice(2);
const baselines: { name: string; binary: string }[] = [];
for (let at = args.indexOf('--baseline'); at >= 0; at = args.indexOf('--baseline')) {
  const binary = args.splice(at, 2)[1];
  if (!binary) throw new Error('--baseline needs the path of a built program');
  baselines.push({ name: basename(dirname(resolve(binary))), binary });
}
const runs = Number(args[0] ?? 7);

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

/** One process's share: PSS in KiB, split by page kind, and its threads. */
interface ProcessMemory {
  role: string;
  pss: number;
  anon: number;
  file: number;
  threads: number;
}

function processMemory(pid: number, role: string): ProcessMemory | undefined {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kib = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    const threads = readdirSync(`/proc/${pid}/task`).length;
    return { role, pss: kib('Pss'), anon: kib('Pss_Anon'), file: kib('Pss_File') + kib('Pss_Shmem'), threads };
  } catch {
    return undefined; // gone
  }
}

/** PSS in KiB per mapping name of one process ("[anon]" for unnamed ones). */
function mappings(pid: number): Map<string, number> {
  const out = new Map<string, number>();
  let name = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) name = line.split(/\s+/).slice(5).join(' ') || '[anon]';
    const m = /^Pss:\s+(\d+) kB/.exec(line);
    if (m) out.set(name, (out.get(name) ?? 0) + Number(m[1]));
  }
  return out;
}

interface Sample {
  startupMs: number;
  pssMiB: number;
  processes: number;
  parts: ProcessMemory[];
  mainMappings: Map<string, number>;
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
  const parts = pids
    .map((pid, i) => processMemory(pid, i === 0 ? 'program' : readFileSync(`/proc/${pid}/comm`, 'utf8').trim()))
    .filter((p): p is ProcessMemory => p !== undefined);
  const pss = parts.reduce((sum, p) => sum + p.pss, 0);
  return { startupMs, pssMiB: pss / 1024, processes: pids.length, parts, mainMappings: mappings(s.pid) };
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

type Name = string;

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'vostrel-bench-'));
  const bare = buildBare(work);
  const dist = join(repo, 'frontend/dist');
  const sessions: Partial<Record<Name, DesktopSession>> = { vostrel: await launchDesktop() };
  for (const b of baselines) sessions[b.name] = await launchDesktop({ binary: b.binary });
  sessions.bare = await launchDesktop({ binary: bare, env: { BARE_ROOT: dist } });
  const names = Object.keys(sessions) as Name[];
  const results: Partial<Record<Name, Sample[]>> = Object.fromEntries(names.map((n) => [n, []]));
  try {
    for (let i = 0; i < runs; i++) {
      // A different order each run, so no program is always measured first.
      const order = names.map((_, k) => names[(k + i) % names.length]);
      for (const name of order) {
        // The first session was started by launchDesktop; later ones by restart.
        if (i > 0) await sessions[name]!.restart();
        results[name]!.push(await sample(sessions[name]!));
      }
    }
  } finally {
    for (const name of names) await sessions[name]!.quit();
    rmSync(work, { recursive: true, force: true });
  }

  const fmt = (n: number, w = 8) => n.toFixed(1).padStart(w);
  const mib = (kib: number) => fmt(kib / 1024);
  const of = (name: Name, pick: (s: Sample) => number) => median(results[name]!.map(pick));
  console.log(`runs: ${runs} of each; load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log('             start→DOMContentLoaded (ms)   memory PSS (MiB)   processes');
  for (const name of names) {
    console.log(
      `${name.padEnd(10)} ${fmt(of(name, (x) => x.startupMs))}${' '.repeat(24)}${fmt(of(name, (x) => x.pssMiB))}` +
        `${' '.repeat(10)}${of(name, (x) => x.processes)}`,
    );
  }
  const over = (a: number, b: number) => `${(((a - b) / b) * 100).toFixed(1)} %`;
  for (const name of names.filter((n) => n !== 'bare')) {
    const t = [of(name, (x) => x.startupMs), of('bare', (x) => x.startupMs)];
    const m = [of(name, (x) => x.pssMiB), of('bare', (x) => x.pssMiB)];
    console.log(
      `${name.padEnd(10)} over bare: start-up ${over(t[0], t[1])}   memory ${over(m[0], m[1])} ` +
        `(${fmt(m[0] - m[1], 0)} MiB; goal: within 5 %)`,
    );
  }

  console.log('\nper process (MiB, medians)   PSS     anon     file  threads');
  for (const name of names) {
    const roles = [...new Set(results[name]!.flatMap((x) => x.parts.map((p) => p.role)))];
    for (const role of roles) {
      const part = (pick: (p: ProcessMemory) => number) =>
        median(results[name]!.map((x) => x.parts.filter((p) => p.role === role).reduce((sum, p) => sum + pick(p), 0)));
      console.log(
        `${name.padEnd(9)} ${role.padEnd(16)}${mib(part((p) => p.pss))} ${mib(part((p) => p.anon))} ` +
          `${mib(part((p) => p.file))} ${fmt(part((p) => p.threads), 7)}`,
      );
    }
  }

  // Where the program's own process holds more than the bare window's (last run).
  const mine = results.vostrel!.at(-1)!.mainMappings;
  const theirs = results.bare!.at(-1)!.mainMappings;
  const more = [...new Set([...mine.keys(), ...theirs.keys()])]
    .map((name) => ({ name, kib: (mine.get(name) ?? 0) - (theirs.get(name) ?? 0) }))
    .sort((a, b) => b.kib - a.kib)
    .slice(0, 12);
  console.log('\nthe program process over the bare one, by mapping (KiB, last run):');
  for (const m of more) console.log(`${String(m.kib).padStart(8)}  ${m.name}`);

  // Libraries each program's own process has loaded that the bare window's has not.
  const libraries = (m: Map<string, number>) => new Set([...m.keys()].filter((n) => /\.so[.\d]*$/.test(n)));
  const bareLibs = libraries(theirs);
  console.log('\nlibraries loaded beyond the bare window\'s (last run):');
  for (const name of names.filter((n) => n !== 'bare')) {
    const extra = [...libraries(results[name]!.at(-1)!.mainMappings)].filter((l) => !bareLibs.has(l));
    console.log(`${name.padEnd(10)} ${extra.length}: ${extra.map((l) => basename(l)).join(' ')}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
