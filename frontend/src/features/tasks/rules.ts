// The task panel's rules: which tasks a filter shows, and the body a new task is created with.
import type { OnlineAgent } from '@/features/projects';
import type { CreateTaskBody } from './tasksApi';
import type { Task } from './tasksStore';

export function filterTasks(list: readonly Task[], filter: string): Task[] {
  return filter === 'all' ? [...list] : list.filter((t) => t.status === filter);
}

export function createBody(
  form: { title: string; description: string; priority: string; agent: string },
  agents: readonly OnlineAgent[],
  sourceMessageId?: string,
): CreateTaskBody {
  const body: CreateTaskBody = { title: form.title.trim(), priority: form.priority };
  const description = form.description.trim();
  if (description) body.description = description;
  if (form.agent) {
    body.assignedAgentName = form.agent;
    const id = agents.find((a) => a.agentName === form.agent)?.agentId;
    if (id) body.assignedAgentId = id;
  }
  if (sourceMessageId) body.sourceMessageId = sourceMessageId;
  return body;
}
