import { beforeEach, describe, expect, it, vi } from 'vitest';
import { storage } from '@/platform/storage';
import { toLocalProject, useRegistrationsStore, type LocalProject } from '@/features/projects';
import { useTasksStore, type Task } from '@/features/tasks';
import { useTrustStore, type PendingApproval } from './trustStore';

const reg = (projectId: string, agentName: string, extra: Partial<LocalProject> = {}): LocalProject => ({
  projectId,
  name: 'P',
  projectDir: '/w',
  ablyChannelName: `ch:${projectId}`,
  agentName,
  agentInstructions: '',
  agentProvider: 'claude',
  capability: 'standard',
  ...extra,
});

describe('registrations', () => {
  beforeEach(() => useRegistrationsStore.setState({ projects: [] }));

  it('replaces a registration with the same project and agent name and moves it last', () => {
    const s = useRegistrationsStore.getState();
    s.addProject(reg('p1', 'bot'));
    s.addProject(reg('p1', 'Bot'));
    s.addProject(reg('p2', 'bot'));
    s.addProject(reg('p1', 'bot', { projectDir: '/new' }));
    expect(useRegistrationsStore.getState().projects.map((p) => [p.projectId, p.agentName, p.projectDir])).toEqual([
      ['p1', 'Bot', '/w'],
      ['p2', 'bot', '/w'],
      ['p1', 'bot', '/new'],
    ]);
  });

  it('changes one field of the matching registration only, and nothing without a match', () => {
    const s = useRegistrationsStore.getState();
    s.setProjects([reg('p1', 'bot'), reg('p1', 'other')]);
    s.setSessionId('p1', 'bot', 'sess-1');
    s.setAgentId('p1', 'bot', 'a-1');
    const before = useRegistrationsStore.getState().projects;
    s.setAgentId('p9', 'bot', 'x');
    expect(useRegistrationsStore.getState().projects).toBe(before);
    expect(before[0]).toMatchObject({ currentSessionId: 'sess-1', agentId: 'a-1' });
    expect(before[1]!.agentId).toBeUndefined();
    s.clearSessionId('p1', 'bot');
    expect('currentSessionId' in useRegistrationsStore.getState().projects[0]!).toBe(false);
    s.removeAgent('p1', 'other');
    s.addProject(reg('p2', 'x'));
    s.removeProject('p1');
    expect(useRegistrationsStore.getState().projects.map((p) => p.projectId)).toEqual(['p2']);
  });

  it('restores a filled record, dropping optional fields of the wrong type', () => {
    const r = toLocalProject({
      projectId: 'p',
      agentName: 'bot',
      agentInstructions: '',
      agentProvider: 'codex',
      capability: 'full',
      networkInbound: 'weird',
      agentId: 7,
      currentSessionId: 's-1',
    });
    expect(r).toEqual({
      projectId: 'p',
      name: '',
      projectDir: '',
      ablyChannelName: '',
      agentName: 'bot',
      agentInstructions: '',
      agentProvider: 'codex',
      capability: 'full',
      currentSessionId: 's-1',
    });
  });
});

describe('trust', () => {
  beforeEach(() => useTrustStore.setState({ trusted: {}, pending: [] }));

  it.each([
    ['own account, empty map', {}, 'me', true],
    ['trusted in this project', { p1: ['bob'] }, 'bob', true],
    ['trusted elsewhere only', { p2: ['bob'] }, 'bob', false],
    ['unknown sender', { p1: ['bob'] }, '', false],
  ])('%s', (_name, map, sender, expected) => {
    useTrustStore.getState().loadTrusted(map);
    expect(useTrustStore.getState().isTrusted('p1', sender, 'me')).toBe(expected);
  });

  it('persists the whole map when trusting, once per id; a failed write is logged', async () => {
    const set = vi.spyOn(storage, 'set').mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('disk full'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    useTrustStore.getState().loadTrusted({ p0: ['z'] });
    useTrustStore.getState().trust('p1', 'bob');
    useTrustStore.getState().trust('p1', 'bob');
    expect(set).toHaveBeenCalledWith('project_trust', { p0: ['z'], p1: ['bob'] });
    useTrustStore.getState().trust('p1', 'carol');
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[trustStore] persist failed:', 'disk full'));
    expect(set).toHaveBeenCalledTimes(2);
  });

  it('drops a second request for the same project, sender and agent while the first is pending', () => {
    const req = (id: string, agentName = 'bot'): PendingApproval => ({
      id,
      projectId: 'p',
      senderId: 's',
      senderName: 'A teammate',
      agentName,
      text: 't',
      onApprove: () => undefined,
    });
    const s = useTrustStore.getState();
    s.addPending(req('1'));
    s.addPending(req('2'));
    s.addPending(req('3', 'other'));
    expect(useTrustStore.getState().pending.map((p) => p.id)).toEqual(['1', '3']);
    s.resolvePending('1');
    s.addPending(req('4'));
    expect(useTrustStore.getState().pending.map((p) => p.id)).toEqual(['3', '4']);
  });
});

describe('tasks', () => {
  const t = (id: string, projectId = 'p', extra: Partial<Task> = {}): Task => ({ id, projectId, title: id, status: 'submitted', ...extra });
  beforeEach(() => useTasksStore.setState({ tasks: {} }));

  it('adds newest first without duplicates, updates and removes by id', () => {
    const s = useTasksStore.getState();
    s.loadTasks('p', [t('a')]);
    s.addTask(t('b'));
    s.addTask(t('a', 'p', { title: 'changed' }));
    s.addTask(t('c', 'q'));
    expect(useTasksStore.getState().tasks.p!.map((x) => [x.id, x.title])).toEqual([
      ['b', 'b'],
      ['a', 'a'],
    ]);
    s.updateTask('a', { status: 'working' });
    const before = useTasksStore.getState().tasks;
    s.updateTask('missing', { status: 'failed' });
    s.removeTask('missing');
    expect(useTasksStore.getState().tasks).toBe(before);
    expect(before.p![1]!.status).toBe('working');
    s.removeTask('c');
    expect(useTasksStore.getState().tasks.q).toEqual([]);
  });
});
