// The service's task requests. A failed status gives null (or an empty page); only a
// network failure throws, and the callers decide whether to log it.
import type { Task } from './tasksStore';
import { pageMeta, path, service, unwrap } from '@/lib/http';

export interface TaskPage {
  tasks: Task[];
  hasMore: boolean;
  cursor: string | null;
}

export interface CreateTaskBody {
  title: string;
  description?: string;
  priority?: string;
  assignedAgentName?: string;
  assignedAgentId?: string;
  sourceMessageId?: string;
  parentTaskId?: string;
  createdByType?: string;
  createdByName?: string;
  createdByAgentId?: string;
}

export async function listTasks(projectId: string): Promise<TaskPage> {
  const res = await service.send(path`/api/projects/${projectId}/tasks`);
  if (!res.ok) return { tasks: [], hasMore: false, cursor: null };
  const data = unwrap<unknown>(res.json);
  return { tasks: Array.isArray(data) ? (data as Task[]) : [], ...pageMeta(res.json) };
}

export async function createTask(projectId: string, body: CreateTaskBody): Promise<Task | null> {
  const res = await service.send(path`/api/projects/${projectId}/tasks`, { method: 'POST', body });
  return res.ok ? (unwrap<Task>(res.json) ?? null) : null;
}

export async function updateTask(taskId: string, changes: Partial<Task>): Promise<Task | null> {
  const res = await service.send(path`/api/tasks/${taskId}`, { method: 'PATCH', body: changes });
  return res.ok ? (unwrap<Task>(res.json) ?? null) : null;
}

export async function deleteTask(taskId: string): Promise<boolean> {
  const res = await service.send(path`/api/tasks/${taskId}`, { method: 'DELETE' });
  return res.ok;
}
