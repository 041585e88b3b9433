// Hand-offs after a task run, against the fake service that stores the follow-ups.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startService, type InProcessService } from '@/test/fakeService';
import { useAuthStore } from '@/features/auth';
import { useContactsStore, useRegistrationsStore, type LocalProject } from '@/features/projects';
import { useMessagesStore } from '@/features/chat';
import { useSettingsStore } from '@/features/settings';
import { useTasksStore, type Task } from '@/features/tasks';
import { createHandoffTasks } from './routing';

let service: InProcessService;
beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

let projectId: string;
let reg: LocalProject;

beforeEach(async () => {
  service.reset();
  const s = service.seed({ users: [{ username: 'alice' }], projects: [{ name: 'Site', owner: 'alice' }] });
  projectId = s.projects[0].id;
  useAuthStore.getState().setAuth(s.users[0].token, s.users[0].id, 'alice');
  useSettingsStore.getState().setSettings({ ...useSettingsStore.getState().settings, apiBaseUrl: service.url });
  await useContactsStore.getState().loadFromServer();
  reg = {
    projectId,
    name: 'Site',
    projectDir: '/w',
    ablyChannelName: `project:${projectId}`,
    agentName: 'coder',
    agentInstructions: '',
    agentProvider: 'claude',
    capability: 'standard',
    agentId: 'agent-coder',
  };
  useRegistrationsStore.getState().setProjects([
    reg,
    { ...reg, agentName: 'tester', agentId: 'agent-tester' },
  ]);
  useMessagesStore.setState({
    messages: {
      [projectId]: [
        { id: 'old', conversationId: projectId, sender: 'them', senderName: 'coder', text: '[HANDOFF: @x "stale"]', timestamp: '1', status: 'done' },
        {
          id: 'last',
          conversationId: projectId,
          sender: 'them',
          senderName: 'coder',
          text: 'Done.\n[HANDOFF: @tester "Write tests"]\n[HANDOFF: @docs "Update README"]',
          timestamp: '2',
          status: 'done',
        },
      ],
    },
  });
});

const stored = () => [...(service.model.slot('tasks', () => new Map()) as Map<string, Record<string, unknown>>).values()];
const task = (id: string, parentTaskId: string | null = null): Task => ({ id, projectId, title: `T ${id}`, status: 'completed', parentTaskId });

describe('createHandoffTasks', () => {
  it("creates one follow-up per hand-off line of the agent's latest finished message", async () => {
    await createHandoffTasks(projectId, task('t0'), reg);
    expect(stored().map((t) => [t.title, t.assignedAgentName, t.assignedAgentId, t.parentTaskId, t.createdByType, t.createdByName, t.createdByAgentId, t.description])).toEqual([
      ['Write tests', 'tester', 'agent-tester', 't0', 'agent', 'coder', 'agent-coder', 'Follow-up from task "T t0" completed by @coder'],
      ['Update README', 'docs', null, 't0', 'agent', 'coder', 'agent-coder', 'Follow-up from task "T t0" completed by @coder'],
    ]);
  });

  it('creates nothing once the task has five ancestors', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    useTasksStore.setState({ tasks: { [projectId]: [task('a1'), task('a2', 'a1'), task('a3', 'a2'), task('a4', 'a3'), task('a5', 'a4')] } });
    await createHandoffTasks(projectId, task('t6', 'a5'), reg);
    expect(stored()).toEqual([]);
    expect(info).toHaveBeenCalledWith('[useAbly] Task chain depth limit (5) reached, skipping HANDOFF');
  });
});
