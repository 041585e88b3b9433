// What task events received on a project channel do: the project's task list follows
// them, and a feature that starts work on a submitted task (the local agents, on the
// desktop only) registers for live ones at start; the web host registers nothing.
import { type ChannelReceiver, type ProjectLink } from '@/realtime/projectChannel';
import { SlotTable } from '@/lib/slots';
import { useTasksStore, type Task } from './tasksStore';

export interface TaskRouting {
  /** A live task event (created or updated) whose task is "submitted". */
  taskEvent(link: ProjectLink, task: Task): void;
}

const routing = new SlotTable<TaskRouting>('task routing');

export function registerTaskRouting(handlers: Partial<TaskRouting>): void {
  routing.fill(handlers);
}

function readTask(raw: unknown): Task | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const t = raw as Record<string, unknown>;
  return typeof t.id === 'string' && typeof t.projectId === 'string' ? (raw as Task) : null;
}

export const receiveTaskEvent: ChannelReceiver = (link, { msg, replay }) => {
  const raw = msg.data as Record<string, unknown> | undefined;
  const rawType = typeof raw === 'object' && raw !== null ? raw.type : undefined;
  if (msg.name !== 'task' && !(typeof rawType === 'string' && rawType.startsWith('task-'))) return;
  if (msg.clientId || !raw) return;
  const projectId = link.projectId;
  const task = readTask(raw.task);
  if (!task || (raw.projectId ?? task.projectId) !== projectId || task.projectId !== projectId) return;
  const tasks = useTasksStore.getState();
  if (rawType === 'task-created') tasks.addTask(task);
  else if (rawType === 'task-updated') tasks.updateTask(task.id, task);
  else if (rawType === 'task-deleted') tasks.removeTask(task.id);
  else return;
  // A replayed task event is history: its run was decided when it was live.
  const route = routing.places.taskEvent;
  if (route && !replay && rawType !== 'task-deleted' && task.status === 'submitted') route(link, task);
};
