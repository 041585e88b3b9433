// Agent sync against the fake service: matching, drift repair, unlinking, bounded jobs.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startService, type InProcessService } from '@/test/fakeService';
import { useAuthStore } from '@/features/auth';
import { ensureAgent, listMyAgents, unlinkAgent, useContactsStore, useRegistrationsStore, type LocalProject, type ServiceAgent } from '@/features/projects';
import { useSettingsStore } from '@/features/settings';
import { pickCandidate, runBounded, syncAgents } from './agentSync';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

let alice: { id: string; token: string };
let projectId: string;

const reg = (agentName: string, extra: Partial<LocalProject> = {}): LocalProject => ({
  projectId,
  name: 'Site',
  projectDir: '/w',
  ablyChannelName: `project:${projectId}`,
  agentName,
  agentInstructions: '',
  agentProvider: 'claude',
  capability: 'standard',
  ...extra,
});

beforeEach(async () => {
  service.reset();
  const seeded = service.seed({ users: [{ username: 'alice' }], projects: [{ name: 'Site', owner: 'alice' }] });
  alice = seeded.users[0];
  projectId = seeded.projects[0].id;
  useAuthStore.getState().setAuth(alice.token, alice.id, 'alice');
  useSettingsStore.getState().setSettings({ ...useSettingsStore.getState().settings, apiBaseUrl: service.url, machineName: 'box' });
  useRegistrationsStore.setState({ projects: [] });
  await useContactsStore.getState().loadFromServer();
});

const requests = (method: string, path: string) => service.log.list({ method, path }).length;

describe('pickCandidate', () => {
  const agent = (id: string, fields: Partial<ServiceAgent> = {}): ServiceAgent => ({ id, name: 'Coder', status: 'active', assignments: [], ...fields });
  it.each([
    ['the stored id when active', { agentId: 'a' }, [agent('a'), agent('b', { assignments: [{ projectId: 'P' }] })], null, 'a'],
    ['a revoked stored id falls back to the one assigned here', { agentId: 'a' }, [agent('a', { status: 'revoked' }), agent('b', { assignments: [{ projectId: 'P' }] })], null, 'b'],
    ['else the one of the project organisation', {}, [agent('a', { orgId: 'x' }), agent('b', { orgId: 'o' })], 'o', 'b'],
    ['else the only one', {}, [agent('a')], null, 'a'],
    ['two unassigned without organisation: none', {}, [agent('a'), agent('b')], null, undefined],
    ['names compare without spaces and case', {}, [agent('a', { name: 'c o d e r' })], null, 'a'],
  ])('%s', (_name, fields, agents, orgId, expected) => {
    expect(pickCandidate(reg('coder', { projectId: 'P', ...fields }), agents, orgId)?.id).toBe(expected);
  });
});

describe('syncAgents', () => {
  it('registers a new agent, stores its id and sends a heartbeat', async () => {
    useRegistrationsStore.getState().setProjects([reg('coder')]);
    await syncAgents();
    const id = useRegistrationsStore.getState().projects[0]!.agentId;
    expect(id).toBeTruthy();
    await expect.poll(() => requests('POST', `/api/agents/${id}/heartbeat`)).toBe(1);
    await expect.poll(() => requests('PUT', `/api/me/agents/${id}/host-config`)).toBe(1);
  });

  it('re-sends a drifted record (a new machine name) and only heartbeats one in step', async () => {
    useRegistrationsStore.getState().setProjects([reg('coder')]);
    await syncAgents();
    const posts = () => requests('POST', '/api/me/agents');
    const before = posts();
    await syncAgents();
    expect(posts()).toBe(before);
    useSettingsStore.getState().setSettings({ ...useSettingsStore.getState().settings, machineName: 'laptop' });
    await syncAgents();
    expect(posts()).toBe(before + 1);
    expect((await listMyAgents())![0]!.machineName).toBe('laptop');
  });

  it('an answer without an id is a failure and sends no heartbeat', async () => {
    service.faults.add({ method: 'POST', path: '/api/me/agents', status: 200, body: 'json', json: { data: {} }, times: 1 });
    expect(await ensureAgent(reg('coder'))).toEqual({ ok: false, message: 'Server returned no agent id' });
    expect(service.log.list({ path: '/api/agents/*' })).toEqual([]);
  });

  it('a refused registration carries the status, code and message', async () => {
    service.faults.add({ method: 'POST', path: '/api/me/agents', status: 402, code: 'QUOTA_EXCEEDED', message: 'Agent quota used up', times: 1 });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await ensureAgent(reg('coder'))).toEqual({ ok: false, status: 402, code: 'QUOTA_EXCEEDED', message: 'Agent quota used up' });
    expect(error).toHaveBeenCalledWith('[agentSync] ensureAgent "coder" failed: 402 QUOTA_EXCEEDED Agent quota used up');
  });

  it("a proxy's HTML page in place of the service's answer reads as its status, not as markup", async () => {
    service.faults.add({ method: 'POST', path: '/api/me/agents', status: 502, body: 'html', times: 1 });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await ensureAgent(reg('coder'))).toEqual({ ok: false, status: 502, message: 'HTTP 502' });
  });

  it('runs at most four jobs at once, keeping their order', async () => {
    let running = 0;
    let peak = 0;
    const jobs = Array.from({ length: 9 }, (_, i) => async () => {
      peak = Math.max(peak, ++running);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      if (i === 3) throw new Error('job 3');
      return i;
    });
    const results = await runBounded(jobs);
    expect(peak).toBe(4);
    expect(results.map((r) => (r.ok ? r.value : 'x'))).toEqual([0, 1, 2, 'x', 4, 5, 6, 7, 8]);
  });
});

describe('unlinkAgent', () => {
  it('removes only the assignment while another registration uses the agent, and retires it otherwise', async () => {
    useRegistrationsStore.getState().setProjects([reg('coder')]);
    await syncAgents();
    const id = useRegistrationsStore.getState().projects[0]!.agentId!;
    const warn = vi.spyOn(console, 'warn');

    await unlinkAgent(id, projectId);
    expect((await listMyAgents())![0]).toMatchObject({ id, status: 'active', assignments: [] });

    useRegistrationsStore.getState().setProjects([]);
    await unlinkAgent(id, projectId);
    expect((await listMyAgents())![0]!.status).toBe('revoked');
    expect(warn).not.toHaveBeenCalled();
  });
});
