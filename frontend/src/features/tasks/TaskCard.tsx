import { memo } from 'react';
import type { Task } from './tasksStore';
import { cn } from '@/ui/cn';

export const TASK_STATUSES = ['submitted', 'working', 'input-required', 'completed', 'failed', 'cancelled'] as const;

export const STATUS_LABELS: Record<string, string> = {
  submitted: 'Submitted',
  working: 'Working',
  'input-required': 'Input Required',
  completed: 'Completed',
  failed: 'Failed',
  cancelled: 'Cancelled',
};

export const STATUS_BADGE_CLASSES: Record<string, string> = {
  submitted: 'bg-muted text-muted-foreground',
  working: 'bg-blue-500/10 text-blue-400',
  'input-required': 'bg-amber-500/10 text-amber-400',
  completed: 'bg-emerald-500/10 text-emerald-400',
  failed: 'bg-destructive/10 text-destructive',
  cancelled: 'bg-muted text-muted-foreground/60',
};

export const PRIORITIES = [
  { value: 'low', label: 'Low', dot: 'bg-muted-foreground/30' },
  { value: 'medium', label: 'Medium', dot: 'bg-blue-500' },
  { value: 'high', label: 'High', dot: 'bg-amber-500' },
  { value: 'urgent', label: 'Urgent', dot: 'bg-red-500' },
] as const;

export const statusLabel = (s: string) => STATUS_LABELS[s] ?? s;
const dotOf = (p: string | undefined) => PRIORITIES.find((x) => x.value === p)?.dot ?? 'bg-blue-500';

export function shortDate(iso: string | undefined): string {
  if (!iso) return '';
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

export const TaskCard = memo(function TaskCard({ task, isSelected, onClick }: { task: Task; isSelected: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      data-testid="task-card"
      onClick={onClick}
      className={cn('flex w-full items-start gap-2 rounded-md border p-3 text-left hover:bg-secondary/50', isSelected && 'border-primary bg-primary/5')}
    >
      <span className={cn('mt-1.5 h-2 w-2 shrink-0 rounded-full', dotOf(task.priority))} />
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium">{task.title}</span>
        <span className="mt-1 flex items-center gap-2 text-xs">
          <span className={cn('rounded px-1.5 py-0.5', STATUS_BADGE_CLASSES[task.status] ?? STATUS_BADGE_CLASSES.submitted)}>{statusLabel(task.status)}</span>
          {task.assignedAgentName && <span className="truncate text-muted-foreground">{task.assignedAgentName}</span>}
        </span>
      </span>
      <span className="shrink-0 text-xs text-muted-foreground">{shortDate(task.createdAt)}</span>
    </button>
  );
});
