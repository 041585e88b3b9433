// The known tasks per project; kept current by the service's task broadcasts.
import { create } from 'zustand';

export type TaskStatus = 'submitted' | 'working' | 'input-required' | 'completed' | 'failed' | 'cancelled';
export type TaskPriority = 'low' | 'medium' | 'high' | 'urgent';

export interface Task {
  id: string;
  projectId: string;
  title: string;
  description?: string | null;
  status: TaskStatus | string;
  priority?: TaskPriority | string;
  assignedAgentName?: string | null;
  assignedAgentId?: string | null;
  parentTaskId?: string | null;
  sourceMessageId?: string | null;
  createdBy?: string | null;
  createdByName?: string | null;
  createdByType?: string | null;
  createdByAgentId?: string | null;
  createdAt?: string;
  updatedAt?: string;
}

interface TasksState {
  tasks: Record<string, Task[]>;
  loadTasks: (projectId: string, list: Task[]) => void;
  addTask: (task: Task) => void;
  updateTask: (taskId: string, changes: Partial<Task>) => void;
  removeTask: (taskId: string) => void;
}

function projectHolding(tasks: Record<string, Task[]>, taskId: string): string | undefined {
  return Object.keys(tasks).find((projectId) => tasks[projectId]!.some((t) => t.id === taskId));
}

export const useTasksStore = create<TasksState>()((set) => ({
  tasks: {},
  loadTasks: (projectId, list) => set((s) => ({ tasks: { ...s.tasks, [projectId]: [...list] } })),
  addTask: (task) =>
    set((s) => {
      const list = s.tasks[task.projectId] ?? [];
      if (list.some((t) => t.id === task.id)) return s;
      return { tasks: { ...s.tasks, [task.projectId]: [task, ...list] } };
    }),
  updateTask: (taskId, changes) =>
    set((s) => {
      const projectId = projectHolding(s.tasks, taskId);
      if (projectId === undefined) return s;
      return {
        tasks: { ...s.tasks, [projectId]: s.tasks[projectId]!.map((t) => (t.id === taskId ? { ...t, ...changes } : t)) },
      };
    }),
  removeTask: (taskId) =>
    set((s) => {
      const projectId = projectHolding(s.tasks, taskId);
      if (projectId === undefined) return s;
      return { tasks: { ...s.tasks, [projectId]: s.tasks[projectId]!.filter((t) => t.id !== taskId) } };
    }),
}));


/** Every stored task of every project. */
export function allTasks(): Task[] {
  return Object.values(useTasksStore.getState().tasks).flat();
}
