// Under the composer: whether the agents a message mentions plan first or act at once.
import { cn } from '@/ui/cn';

export type ExecutionMode = 'auto' | 'plan';

export function ExecutionModeToggle({ mode, onMode }: { mode: ExecutionMode; onMode: (mode: ExecutionMode) => void }) {
  return (
    <div className="flex items-center gap-2 px-3 pb-2 text-xs">
      <div className="flex rounded-md border p-0.5" role="radiogroup" aria-label="Execution mode">
        {(['plan', 'auto'] as const).map((m) => (
          <button key={m} type="button" role="radio" aria-checked={mode === m} onClick={() => onMode(m)} className={cn('rounded px-2 py-0.5', mode === m && 'bg-secondary font-medium')}>
            {m === 'plan' ? 'Plan' : 'Auto'}
          </button>
        ))}
      </div>
    </div>
  );
}
