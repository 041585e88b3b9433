// The tasks view of a project: filtered cards, the create form and the detail view.
import { useEffect, useState } from 'react';
import { Plus } from 'lucide-react';
import { listTasks } from './tasksApi';
import { useContactsStore, type OnlineAgent } from '@/features/projects';
import { currentSession } from '@/lib/http';
import { useTasksStore, type Task } from './tasksStore';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { statusLabel, TaskCard } from './TaskCard';
import { CreateTaskForm, type TaskPrefill } from './CreateTaskForm';
import { TaskDetail } from './TaskDetail';
import { logger } from '@/lib/log';
import { filterTasks } from './rules';

const log = logger('tasks');

export const FILTERS = [
  { value: 'all', label: 'All' },
  { value: 'submitted', label: 'Submitted' },
  { value: 'working', label: 'Working' },
  { value: 'input-required', label: 'Needs Input' },
  { value: 'completed', label: 'Done' },
  { value: 'failed', label: 'Failed' },
] as const;

export type { TaskPrefill };

export interface TaskListPanelProps {
  projectId: string;
  createFromMessage: TaskPrefill | null;
  onCreateFromMessageHandled: () => void;
}

const EMPTY_TASKS: Task[] = [];
const EMPTY_AGENTS: OnlineAgent[] = [];

export function TaskListPanel({ projectId, createFromMessage, onCreateFromMessageHandled }: TaskListPanelProps) {
  const tasks = useTasksStore((s) => s.tasks[projectId]) ?? EMPTY_TASKS;
  const agents = useContactsStore((s) => s.contacts[projectId]?.onlineAgents) ?? EMPTY_AGENTS;
  const [selected, setSelected] = useState<string | null>(null);
  const [filter, setFilter] = useState<string>('all');
  const [form, setForm] = useState<(TaskPrefill & { priority: string; agent: string }) | null>(null);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    const s = currentSession();
    setSelected(null);
    if (!s) return;
    let live = true;
    setLoading(true);
    listTasks(projectId)
      .then((page) => live && useTasksStore.getState().loadTasks(projectId, page.tasks))
      .catch((e: unknown) => log.warn('list failed:', e))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [projectId]);

  useEffect(() => {
    if (createFromMessage) {
      setSelected(null);
      setForm({ ...createFromMessage, priority: 'medium', agent: '' });
    }
  }, [createFromMessage]);

  const current = selected ? tasks.find((t) => t.id === selected) : undefined;
  useEffect(() => {
    if (selected && !current) setSelected(null);
  }, [selected, current]);

  if (current) return <TaskDetail task={current} agents={agents} onBack={() => setSelected(null)} />;

  const shown = filterTasks(tasks, filter);
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex flex-wrap items-center gap-2 border-b px-4 py-2">
        <div className="flex flex-1 flex-wrap gap-1">
          {FILTERS.map((f) => (
            <button
              key={f.value}
              type="button"
              aria-pressed={filter === f.value}
              onClick={() => setFilter(f.value)}
              className={cn('rounded-full border px-2.5 py-0.5 text-xs', filter === f.value && 'border-primary bg-primary/10 text-primary')}
            >
              {f.label}
            </button>
          ))}
        </div>
        <Button
          size="sm"
          onClick={() => {
            setForm({ title: '', description: '', sourceMessageId: '', priority: 'medium', agent: '' });
            onCreateFromMessageHandled();
          }}
        >
          <Plus className="h-4 w-4" />
          New
        </Button>
      </div>
      {form && (
        <CreateTaskForm
          form={form}
          setForm={setForm}
          agents={agents}
          projectId={projectId}
          onDone={() => {
            setForm(null);
            onCreateFromMessageHandled();
          }}
        />
      )}
      <div className="min-h-0 flex-1 space-y-2 overflow-y-auto p-4">
        {loading && tasks.length === 0 ? (
          <p className="text-sm text-muted-foreground">Loading tasks...</p>
        ) : shown.length === 0 ? (
          <div className="py-10 text-center text-sm text-muted-foreground">
            <p>No tasks yet</p>
            <p className="text-xs">Create one to get started</p>
          </div>
        ) : (
          shown.map((t) => <TaskCard key={t.id} task={t} isSelected={false} onClick={() => setSelected(t.id)} />)
        )}
      </div>
    </div>
  );
}

export { statusLabel };
