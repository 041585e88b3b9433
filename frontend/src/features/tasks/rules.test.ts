import { describe, expect, it } from 'vitest';
import { createBody, filterTasks } from './rules';
import type { Task } from './tasksStore';

describe('tasks panel rules', () => {
  const t = (id: string, status: string): Task => ({ id, projectId: 'p', title: id, status });
  const list = [t('a', 'submitted'), t('b', 'input-required'), t('c', 'cancelled')];
  it('filters by status; cancelled shows only under All', () => {
    expect(filterTasks(list, 'all').map((x) => x.id)).toEqual(['a', 'b', 'c']);
    expect(filterTasks(list, 'input-required').map((x) => x.id)).toEqual(['b']);
  });

  it('omits empty members and sends an agent id only for an online agent', () => {
    const agents = [{ connectionId: 'c', agentName: 'coder', agentId: 'ag1' }];
    expect(createBody({ title: ' T ', description: ' ', priority: 'medium', agent: '' }, agents)).toEqual({ title: 'T', priority: 'medium' });
    expect(createBody({ title: 'T', description: 'd', priority: 'high', agent: 'coder' }, agents, 'm1')).toEqual({
      title: 'T',
      description: 'd',
      priority: 'high',
      assignedAgentName: 'coder',
      assignedAgentId: 'ag1',
      sourceMessageId: 'm1',
    });
    expect(createBody({ title: 'T', description: '', priority: 'low', agent: 'gone' }, agents)).toEqual({ title: 'T', priority: 'low', assignedAgentName: 'gone' });
  });
});
