// run_agent_stream through the page bridge of the real program: a fake `claude`
// on PATH replays a recorded stream, and the page sees the run's events.
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchDesktop, processAlive, until, type DesktopSession } from './harness.ts';

const fixtures = fileURLToPath(new URL('../../tests/fixtures', import.meta.url));
let app: DesktopSession;
let projectDir: string;
// The fake agent reads its transcript at each start, so a test can change it.
let transcript: string;
let pidFile: string;

beforeAll(async () => {
  projectDir = mkdtempSync(join(tmpdir(), 'vostrel-project-'));
  transcript = join(projectDir, '.transcript');
  pidFile = join(projectDir, '.pids');
  copyFileSync(join(fixtures, 'transcripts', 'claude_stream_success.jsonl'), transcript);
  app = await launchDesktop({
    env: {
      PATH: `${join(fixtures, 'bin')}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      FAKE_TRANSCRIPT: transcript,
      FAKE_PIDFILE: pidFile,
    },
  });
});

afterAll(async () => {
  await app?.quit();
  rmSync(projectDir, { recursive: true, force: true });
});

// Starts a run from the page and collects its events until the final agent-chunk.
const runInPage = `
  const [args, done] = [arguments[0], arguments[arguments.length - 1]];
  const ipc = window.__VOSTREL_IPC__;
  const events = [];
  const unlisten = [];
  const finish = (result) => { unlisten.forEach((u) => u()); done(result); };
  Promise.all(['agent-chunk', 'agent-session', 'agent-usage', 'agent-auth-fallback'].map((name) =>
    ipc.listen(name, (payload) => {
      if (payload.responseId !== args.responseId) return;
      events.push({ name, payload });
      if (name === 'agent-chunk' && (payload.done || payload.error)) finish({ started: null, events });
    }).then((u) => unlisten.push(u))))
    .then(() => ipc.invoke('run_agent_stream', args))
    .then((started) => { if (started !== null) finish({ started, events }); },
          (error) => finish({ error: String(error), events }));
`;

describe('run_agent_stream from the page', () => {
  it('streams the agent text, its session and usage, then ends once', async () => {
    const responseId = '6b0f8a1e-2c4d-4e6f-8a0b-1c2d3e4f5a6b';
    const result = await app.execAsync<{ started: unknown; events: { name: string; payload: Record<string, unknown> }[] }>(
      runInPage,
      { prompt: 'say hello', projectDir, responseId, systemPrompt: '', conversationContext: '', agentProvider: 'claude' },
    );
    expect(result.started).toBeNull();
    const chunks = result.events.filter((e) => e.name === 'agent-chunk').map((e) => e.payload);
    expect(chunks.map((c) => c.chunk).join('')).toBe('Hello world');
    expect(chunks.filter((c) => c.done || c.error)).toEqual([{ responseId, chunk: '', done: true, error: null }]);
    expect(result.events).toContainEqual({
      name: 'agent-session',
      payload: { responseId, sessionId: '5f0c2b1e-8d1a-4c7e-9b6a-2f3d4e5a6b7c' },
    });
    const usage = result.events.find((e) => e.name === 'agent-usage')?.payload;
    expect(usage).toMatchObject({ responseId, provider: 'claude', outputTokens: 12 });
  });

  it('refuses to start without a project folder, and emits nothing', async () => {
    const result = await app.execAsync<{ error?: string; events: unknown[] }>(runInPage, {
      prompt: 'x', projectDir: '', responseId: '0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6', systemPrompt: '', conversationContext: '',
    });
    expect(result).toEqual({ error: 'project_dir must not be empty', events: [] });
  });
});

describe('ending the program mid-run', () => {
  /** Starts a run that keeps working (with a grandchild) and waits for its first chunk; returns the agents' pids. */
  async function startHangingRun(responseId: string): Promise<number[]> {
    writeFileSync(transcript, '@@grandchild\nworking\n@@hang\n');
    rmSync(pidFile, { force: true });
    const firstChunk = await app.execAsync<{ chunk: string }>(
      `const [args, done] = [arguments[0], arguments[arguments.length - 1]];
       window.__VOSTREL_IPC__.listen('agent-chunk', (p) => { if (p.responseId === args.responseId) done(p); })
         .then(() => window.__VOSTREL_IPC__.invoke('run_agent_stream', args));`,
      {
        prompt: 'work', projectDir, responseId, systemPrompt: '', conversationContext: '', agentProvider: 'claude',
        networkKey: 'vs_e2e_key',
      },
    );
    expect(firstChunk.chunk).toBe('working\n');
    expect(readdirSync(mcpDir())).toHaveLength(1);
    const agents = readFileSync(pidFile, 'utf8').split('\n').filter(Boolean).map(Number);
    expect(agents).toHaveLength(1);
    return agents;
  }
  const mcpDir = () => join(app.dataDir, 'mcp');
  const mcpFiles = () => (existsSync(mcpDir()) ? readdirSync(mcpDir()) : []);
  /** The agents are sent SIGKILL, which a busy machine carries out a moment later. */
  async function expectRunsEnded(agents: number[]): Promise<void> {
    await until('the agents to end and their MCP files to go', () =>
      agents.some(processAlive) || mcpFiles().length > 0 ? undefined : true,
    );
  }

  it('the restart after an update ends the running agents and removes their MCP files first', async () => {
    const agents = await startHangingRun('9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d');
    const pid = app.pid;
    // The restart replaces the program in the same process, which can take the driver's
    // answer to this script with it.
    await app.exec("window.__VOSTREL_IPC__.invoke('plugin:process|restart'); return true;").catch(() => undefined);
    await expectRunsEnded(agents);
    // The program started again in its place; the driver's session went with the old one.
    process.kill(pid, 'SIGKILL');
    await app.restart();
  });

  // Runs last: it ends the program.
  it('closing the window ends the running agents and removes their MCP files, which hold an agent key', async () => {
    const agents = await startHangingRun('3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f');
    const pid = app.pid;
    await app.webdriver('DELETE', '/window');
    await until('the program to exit', () => (processAlive(pid) ? undefined : true));
    await expectRunsEnded(agents);
  });
});
