// The form that creates a task, empty or filled from a chat message.
import { Button } from '@/ui/Button';
import { useContactsStore, type OnlineAgent } from '@/features/projects';
import { currentSession } from '@/lib/http';
import { logger } from '@/lib/log';
import { useAction } from '@/ui/useAction';
import { createTask } from './tasksApi';
import { PRIORITIES } from './TaskCard';
import { createBody } from './rules';

const log = logger('tasks');

export interface TaskPrefill {
  title: string;
  description: string;
  sourceMessageId: string;
}

export type FormState = TaskPrefill & { priority: string; agent: string };

export function CreateTaskForm({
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
  const creating = useAction();
  const busy = creating.busy;
  const submit = async () => {
    if (!form.title.trim() || !currentSession()) return;
    await creating.run(async () => {
      try {
        // Read the roster at submit time: an agent that left since is sent by name only.
        const now = useContactsStore.getState().contacts[projectId]?.onlineAgents ?? [];
        const made = await createTask(projectId, createBody(form, now, form.sourceMessageId || undefined));
        if (made) onDone();
      } catch (e) {
        log.warn('create failed:', e);
      }
    });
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
