// The service's task requests. A failed status gives null (or an empty page); only a
// network failure throws, and the callers decide whether to log it.
import type { Task } from './tasksStore';
import { pageMeta, path, send, unwrap } from '@/lib/http';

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

export async function listTasks(baseUrl: string, token: string, projectId: string): Promise<TaskPage> {
  const res = await send(baseUrl, path`/api/projects/${projectId}/tasks`, { token });
  if (!res.ok) return { tasks: [], hasMore: false, cursor: null };
  const data = unwrap<unknown>(res.json);
  return { tasks: Array.isArray(data) ? (data as Task[]) : [], ...pageMeta(res.json) };
}

export async function createTask(baseUrl: string, token: string, projectId: string, body: CreateTaskBody): Promise<Task | null> {
  const res = await send(baseUrl, path`/api/projects/${projectId}/tasks`, { method: 'POST', token, body });
  return res.ok ? (unwrap<Task>(res.json) ?? null) : null;
}

export async function updateTask(baseUrl: string, token: string, taskId: string, changes: Partial<Task>): Promise<Task | null> {
  const res = await send(baseUrl, path`/api/tasks/${taskId}`, { method: 'PATCH', token, body: changes });
  return res.ok ? (unwrap<Task>(res.json) ?? null) : null;
}

export async function deleteTask(baseUrl: string, token: string, taskId: string): Promise<boolean> {
  const res = await send(baseUrl, path`/api/tasks/${taskId}`, { method: 'DELETE', token });
  return res.ok;
}
