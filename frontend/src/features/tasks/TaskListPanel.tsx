// The tasks view of a project: filtered cards, the create form and the detail view.
import { useEffect, useState, type ReactNode } from 'react';
import { ArrowLeft, Plus } from 'lucide-react';
import { createTask, deleteTask, listTasks, updateTask } from './tasksApi';
import { useContactsStore, type OnlineAgent } from '@/features/projects';
import { currentSession } from '@/lib/http';
import { useTasksStore, type Task } from './tasksStore';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { PRIORITIES, STATUS_LABELS, statusLabel, TaskCard, TASK_STATUSES } from './TaskCard';
import { logger } from '@/lib/log';
import { createBody, filterTasks } from './rules';

const log = logger('tasks');

export const FILTERS = [
  { value: 'all', label: 'All' },
  { value: 'submitted', label: 'Submitted' },
  { value: 'working', label: 'Working' },
  { value: 'input-required', label: 'Needs Input' },
  { value: 'completed', label: 'Done' },
  { value: 'failed', label: 'Failed' },
] as const;

export interface TaskPrefill {
  title: string;
  description: string;
  sourceMessageId: string;
}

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
        <CreateForm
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

type FormState = TaskPrefill & { priority: string; agent: string };

function CreateForm({
  form,
  setForm,
  agents,
  projectId,
  onDone,
}: {
  form: FormState;
  setForm: (f: FormState) => void;
  agents: OnlineAgent[];
  projectId: string;
  onDone: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (!form.title.trim() || busy) return;
    if (!currentSession()) return;
    setBusy(true);
    try {
      // Read the roster at submit time: an agent that left since is sent by name only.
      const now = useContactsStore.getState().contacts[projectId]?.onlineAgents ?? [];
      const made = await createTask(projectId, createBody(form, now, form.sourceMessageId || undefined));
      if (made) onDone();
    } catch (e) {
      log.warn('create failed:', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      aria-label="New Task"
      className="space-y-2 border-b bg-card p-4"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h3 className="text-sm font-semibold">New Task</h3>
      <input
        autoFocus
        placeholder="Task title..."
        value={form.title}
        onChange={(e) => setForm({ ...form, title: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            void submit();
          }
        }}
        className="w-full rounded-md border bg-transparent px-3 py-2 text-sm"
      />
      <textarea
        rows={3}
        placeholder="Description (optional)..."
        value={form.description}
        onChange={(e) => setForm({ ...form, description: e.target.value })}
        className="w-full rounded-md border bg-transparent px-3 py-2 text-sm"
      />
      <div className="flex flex-wrap gap-3 text-sm">
        <label className="flex items-center gap-2">
          Priority
          <select value={form.priority} onChange={(e) => setForm({ ...form, priority: e.target.value })} className="rounded-md border bg-background px-2 py-1">
            {PRIORITIES.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        {agents.length > 0 && (
          <label className="flex items-center gap-2">
            Assign to Agent
            <select value={form.agent} onChange={(e) => setForm({ ...form, agent: e.target.value })} className="rounded-md border bg-background px-2 py-1">
              <option value="">Unassigned</option>
              {agents.map((a, i) => (
                <option key={`${a.connectionId}:${a.agentName}:${i}`} value={a.agentName}>
                  {a.agentName}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="outline" onClick={onDone}>
          Cancel
        </Button>
        <Button size="sm" type="submit" disabled={!form.title.trim() || busy}>
          {busy ? 'Creating...' : 'Create Task'}
        </Button>
      </div>
    </form>
  );
}

function TaskDetail({ task, agents, onBack }: { task: Task; agents: OnlineAgent[]; onBack: () => void }) {
  const [status, setStatus] = useState(task.status);
  const [priority, setPriority] = useState(task.priority ?? 'medium');
  const [agent, setAgent] = useState(task.assignedAgentName ?? '');
  // The selectors follow the stored task: another member's change (a broadcast) shows here too.
  useEffect(() => setStatus(task.status), [task.status]);
  useEffect(() => setPriority(task.priority ?? 'medium'), [task.priority]);
  useEffect(() => setAgent(task.assignedAgentName ?? ''), [task.assignedAgentName]);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const allTasks = useTasksStore((s) => s.tasks);
  const everything = Object.values(allTasks).flat();
  const parent = task.parentTaskId ? everything.find((t) => t.id === task.parentTaskId) : undefined;
  const followUps = everything.filter((t) => t.parentTaskId === task.id);
  const offlineAssignee = task.assignedAgentName && !agents.some((a) => a.agentName === task.assignedAgentName) ? task.assignedAgentName : null;

  const save = async (changes: Partial<Task>) => {
    if (!currentSession()) return;
    setSaving(true);
    try {
      const updated = await updateTask(task.id, changes);
      if (updated) useTasksStore.getState().updateTask(task.id, updated);
    } catch (e) {
      log.warn('update failed:', e);
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    if (!currentSession()) return;
    setDeleting(true);
    try {
      if (await deleteTask(task.id)) {
        useTasksStore.getState().removeTask(task.id);
        onBack();
      }
    } catch (e) {
      log.warn('delete failed:', e);
    } finally {
      setDeleting(false);
    }
  };

  const when = (iso: string | undefined) => (iso ? new Date(iso).toLocaleString() : '');

  return (
    <div className="h-full space-y-4 overflow-y-auto p-4 text-sm">
      <div className="flex items-center gap-2">
        <button type="button" aria-label="Back to tasks" onClick={onBack} className="rounded p-1 hover:bg-secondary">
          <ArrowLeft className="h-4 w-4" />
        </button>
        <h3 className="font-semibold">Task Detail</h3>
        {saving && <span className="animate-pulse text-xs text-muted-foreground">Saving...</span>}
      </div>
      <h4 className="break-words text-base font-semibold">{task.title}</h4>
      {task.description && <p className="whitespace-pre-wrap break-words text-muted-foreground">{task.description}</p>}
      <div className="grid gap-3 sm:grid-cols-3">
        <LabeledSelect
          label="Status"
          value={status}
          onChange={(v) => {
            setStatus(v);
            void save({ status: v });
          }}
        >
          {TASK_STATUSES.map((s) => (
            <option key={s} value={s}>
              {STATUS_LABELS[s]}
            </option>
          ))}
        </LabeledSelect>
        <LabeledSelect
          label="Priority"
          value={priority}
          onChange={(v) => {
            setPriority(v);
            void save({ priority: v });
          }}
        >
          {PRIORITIES.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
        </LabeledSelect>
        <LabeledSelect
          label="Assigned Agent"
          value={agent}
          onChange={(name) => {
            setAgent(name);
            void save({
              assignedAgentName: name || null,
              assignedAgentId: (name && agents.find((a) => a.agentName === name)?.agentId) || null,
            });
          }}
        >
          <option value="">Unassigned</option>
          {agents.map((a, i) => (
            <option key={`${a.connectionId}:${a.agentName}:${i}`} value={a.agentName}>
              {a.agentName}
            </option>
          ))}
          {offlineAssignee && <option value={offlineAssignee}>{`${offlineAssignee} (offline)`}</option>}
        </LabeledSelect>
      </div>
      {task.parentTaskId && (
        <p>
          {'Chained from: '}
          {parent ? parent.title : `${task.parentTaskId.slice(0, 8)}...`}
        </p>
      )}
      {followUps.length > 0 && (
        <div>
          <p>Follow-up tasks:</p>
          <ul className="list-inside list-disc">
            {followUps.map((t) => (
              <li key={t.id}>
                {t.assignedAgentName && `@${t.assignedAgentName}: `}
                {t.title} {`(${t.status})`}
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="space-y-0.5 text-xs text-muted-foreground">
        <p>{`Created by ${task.createdByName ?? ''} (${task.createdByType ?? ''})`}</p>
        <p>{`Created ${when(task.createdAt)}`}</p>
        <p>{`Updated ${when(task.updatedAt)}`}</p>
        {task.sourceMessageId && <p>Created from chat message</p>}
      </div>
      <Button variant="destructive" size="sm" disabled={deleting} onClick={() => void remove()}>
        {deleting ? 'Deleting...' : 'Delete Task'}
      </Button>
    </div>
  );
}

export { statusLabel };

/** One field of the task editor: a labelled select whose every change is saved. */
function LabeledSelect({
  label,
  value,
  onChange,
  children,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  children: ReactNode;
}) {
  return (
    <label className="space-y-1">
      <span className="block text-xs text-muted-foreground">{label}</span>
      <select
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="w-full rounded-md border bg-background px-2 py-1"
      >
        {children}
      </select>
    </label>
  );
}
