// One task: its fields, each change saved at once, where it came from and what followed
// it, and its deletion.
import { useEffect, useState, type ReactNode } from 'react';
import { ArrowLeft } from 'lucide-react';
import type { OnlineAgent } from '@/features/projects';
import { currentSession } from '@/lib/http';
import { logger } from '@/lib/log';
import { Button } from '@/ui/Button';
import { useAction } from '@/ui/useAction';
import { deleteTask, updateTask } from './tasksApi';
import { useTasksStore, type Task } from './tasksStore';
import { PRIORITIES, STATUS_LABELS, TASK_STATUSES } from './TaskCard';

const log = logger('tasks');

export function TaskDetail({ task, agents, onBack }: { task: Task; agents: OnlineAgent[]; onBack: () => void }) {
  // Saves are not one at a time: a change to a second field while the first is saved
  // must be sent too, so the indicator counts the saves under way.
  const [saves, setSaves] = useState(0);
  const deleting = useAction();

  const save = async (changes: Partial<Task>) => {
    if (!currentSession()) return;
    setSaves((n) => n + 1);
    try {
      const updated = await updateTask(task.id, changes);
      if (updated) useTasksStore.getState().updateTask(task.id, updated);
    } catch (e) {
      log.warn('update failed:', e);
    } finally {
      setSaves((n) => n - 1);
    }
  };

  const remove = () => {
    if (!currentSession()) return;
    return deleting.run(async () => {
      try {
        if (await deleteTask(task.id)) {
          useTasksStore.getState().removeTask(task.id);
          onBack();
        }
      } catch (e) {
        log.warn('delete failed:', e);
      }
    });
  };

  const when = (iso: string | undefined) => (iso ? new Date(iso).toLocaleString() : '');

  return (
    <div className="h-full space-y-4 overflow-y-auto p-4 text-sm">
      <div className="flex items-center gap-2">
        <button type="button" aria-label="Back to tasks" onClick={onBack} className="rounded p-1 hover:bg-secondary">
          <ArrowLeft className="h-4 w-4" />
        </button>
        <h3 className="font-semibold">Task Detail</h3>
        {saves > 0 && <span className="animate-pulse text-xs text-muted-foreground">Saving...</span>}
      </div>
      <h4 className="break-words text-base font-semibold">{task.title}</h4>
      {task.description && <p className="whitespace-pre-wrap break-words text-muted-foreground">{task.description}</p>}
      <TaskFields task={task} agents={agents} onSave={(changes) => void save(changes)} />
      <TaskChain task={task} />
      <div className="space-y-0.5 text-xs text-muted-foreground">
        <p>{`Created by ${task.createdByName ?? ''} (${task.createdByType ?? ''})`}</p>
        <p>{`Created ${when(task.createdAt)}`}</p>
        <p>{`Updated ${when(task.updatedAt)}`}</p>
        {task.sourceMessageId && <p>Created from chat message</p>}
      </div>
      <Button variant="destructive" size="sm" disabled={deleting.busy} onClick={() => void remove()}>
        {deleting.busy ? 'Deleting...' : 'Delete Task'}
      </Button>
    </div>
  );
}

/** Status, priority and assignee: each change shows at once and is saved. */
function TaskFields({ task, agents, onSave }: { task: Task; agents: OnlineAgent[]; onSave: (changes: Partial<Task>) => void }) {
  const [status, setStatus] = useState(task.status);
  const [priority, setPriority] = useState(task.priority ?? 'medium');
  const [agent, setAgent] = useState(task.assignedAgentName ?? '');
  // The selectors follow the stored task: another member's change (a broadcast) shows here too.
  useEffect(() => setStatus(task.status), [task.status]);
  useEffect(() => setPriority(task.priority ?? 'medium'), [task.priority]);
  useEffect(() => setAgent(task.assignedAgentName ?? ''), [task.assignedAgentName]);
  const offlineAssignee = task.assignedAgentName && !agents.some((a) => a.agentName === task.assignedAgentName) ? task.assignedAgentName : null;

  return (
    <div className="grid gap-3 sm:grid-cols-3">
      <LabeledSelect
        label="Status"
        value={status}
        onChange={(v) => {
          setStatus(v);
          onSave({ status: v });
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
          onSave({ priority: v });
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
          onSave({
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
  );
}

/** The task this one was chained from, and the follow-ups chained from it. */
function TaskChain({ task }: { task: Task }) {
  const allTasks = useTasksStore((s) => s.tasks);
  const everything = Object.values(allTasks).flat();
  const parent = task.parentTaskId ? everything.find((t) => t.id === task.parentTaskId) : undefined;
  const followUps = everything.filter((t) => t.parentTaskId === task.id);
  return (
    <>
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
    </>
  );
}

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
