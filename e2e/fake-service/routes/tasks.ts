// Tasks inside a project. Every change is broadcast on the project's channel under
// the name "task", as the service does.
import { randomUUID } from 'node:crypto';
import type { Model, Project, User } from '../model.ts';
import { envelope, validationError } from '../reply.ts';
import type { Ctx, Router } from '../router.ts';
import { bodyObject, forbidden, notFound, requireUser, textField } from '../session.ts';
import { visibleProject } from './projects.ts';

export const STATUSES = ['submitted', 'working', 'input-required', 'completed', 'failed', 'cancelled'];
export const PRIORITIES = ['low', 'medium', 'high', 'urgent'];

export interface Task {
  id: string;
  projectId: string;
  title: string;
  description: string | null;
  status: string;
  priority: string;
  assignedAgentName: string | null;
  assignedAgentId: string | null;
  parentTaskId: string | null;
  sourceMessageId: string | null;
  createdBy: string;
  createdByName: string;
  createdByType: string;
  createdByAgentId: string | null;
  createdAt: string;
  updatedAt: string;
}

export const tasksOf = (model: Model) => model.slot('tasks', () => new Map<string, Task>());

function announce(model: Model, project: Project, type: 'task-created' | 'task-updated' | 'task-deleted', task: Task): void {
  model.broadcast(project.ablyChannelName, { name: 'task', data: { type, projectId: project.id, task } });
}

function oneOf(body: Record<string, unknown>, key: string, allowed: string[]): string | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'string' || !allowed.includes(value)) {
    throw validationError([{ path: [key], message: `${key} must be one of ${allowed.join(', ')}.` }]);
  }
  return value;
}

function taskProject(model: Model, user: User, taskId: string): { task: Task; project: Project } {
  const task = tasksOf(model).get(taskId);
  if (!task) throw notFound('Task not found.');
  const project = model.projects.get(task.projectId);
  if (!project || model.projectRole(project, user.id) === null) throw forbidden('You are not a member of this project.');
  return { task, project };
}

export function createTask(model: Model, project: Project, user: User, body: Record<string, unknown>): Task {
  const now = new Date().toISOString();
  const text = (key: string, label: string) => textField(body, key, label, false) ?? null;
  const task: Task = {
    id: randomUUID(),
    projectId: project.id,
    title: textField(body, 'title', 'Title')!,
    description: text('description', 'Description'),
    status: oneOf(body, 'status', STATUSES) ?? 'submitted',
    priority: oneOf(body, 'priority', PRIORITIES) ?? 'medium',
    assignedAgentName: text('assignedAgentName', 'Assigned agent name'),
    assignedAgentId: text('assignedAgentId', 'Assigned agent id'),
    parentTaskId: text('parentTaskId', 'Parent task id'),
    sourceMessageId: text('sourceMessageId', 'Source message id'),
    createdBy: user.id,
    createdByName: text('createdByName', 'Creator name') ?? user.username,
    createdByType: text('createdByType', 'Creator type') ?? 'user',
    createdByAgentId: text('createdByAgentId', 'Creator agent id'),
    createdAt: now,
    updatedAt: now,
  };
  tasksOf(model).set(task.id, task);
  announce(model, project, 'task-created', task);
  return task;
}

/** A person's change of a task of a project they belong to. */
export function patchTask(model: Model, ctx: Ctx) {
  const user = requireUser(model, ctx);
  const { task, project } = taskProject(model, user, ctx.params.id);
  const body = bodyObject(ctx);
  const status = oneOf(body, 'status', STATUSES);
  const priority = oneOf(body, 'priority', PRIORITIES);
  if (status) task.status = status;
  if (priority) task.priority = priority;
  for (const key of ['title', 'description', 'assignedAgentName', 'assignedAgentId'] as const) {
    if (key in body) task[key] = (textField(body, key, key, key === 'title') ?? null) as string;
  }
  task.updatedAt = new Date().toISOString();
  announce(model, project, 'task-updated', task);
  return envelope(task);
}

export function register(router: Router, model: Model): void {
  router.get('/api/projects/:projectId/tasks', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    const list = [...tasksOf(model).values()].filter((t) => t.projectId === project.id).reverse();
    return envelope(list, { cursor: null, hasMore: false });
  });

  router.post('/api/projects/:projectId/tasks', (ctx) => {
    const user = requireUser(model, ctx);
    const project = visibleProject(model, ctx, user);
    if (model.projectRole(project, user.id) === 'observer') throw forbidden('Observers cannot create tasks.');
    return envelope(createTask(model, project, user, bodyObject(ctx)), {}, 201);
  });

  router.patch('/api/tasks/:id', (ctx) => patchTask(model, ctx));

  router.delete('/api/tasks/:id', (ctx) => {
    const user = requireUser(model, ctx);
    const { task, project } = taskProject(model, user, ctx.params.id);
    tasksOf(model).delete(task.id);
    announce(model, project, 'task-deleted', task);
    return envelope({ id: task.id, deleted: true });
  });
}
