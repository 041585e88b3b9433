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

describe('closing the window mid-run', () => {
  // Runs last: it ends the program.
  it('ends the running agents and removes their MCP files, which hold an agent key', async () => {
    writeFileSync(transcript, '@@grandchild\nworking\n@@hang\n');
    // Starts the run and answers its first chunk: the agent is then running.
    const firstChunk = await app.execAsync<{ chunk: string }>(
      `const [args, done] = [arguments[0], arguments[arguments.length - 1]];
       window.__VOSTREL_IPC__.listen('agent-chunk', (p) => { if (p.responseId === args.responseId) done(p); })
         .then(() => window.__VOSTREL_IPC__.invoke('run_agent_stream', args));`,
      {
        prompt: 'work', projectDir, responseId: '3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f', systemPrompt: '',
        conversationContext: '', agentProvider: 'claude', networkKey: 'vs_e2e_key',
      },
    );
    expect(firstChunk.chunk).toBe('working\n');
    const mcp = join(app.dataDir, 'mcp');
    expect(readdirSync(mcp)).toHaveLength(1);
    const agents = readFileSync(pidFile, 'utf8').split('\n').filter(Boolean).map(Number);
    expect(agents).toHaveLength(1);

    const pid = app.pid;
    await app.webdriver('DELETE', '/window');
    await until('the program to exit', () => (processAlive(pid) ? undefined : true));
    expect(agents.filter(processAlive)).toEqual([]);
    expect(existsSync(mcp) ? readdirSync(mcp) : []).toEqual([]);
  });
});
