// Under the composer: whether the agents a message mentions plan first or act at once.
import { cn } from '@/ui/cn';
import { roving } from '@/ui/roving';

export type ExecutionMode = 'auto' | 'plan';

const MODES = ['plan', 'auto'] as const;

export function ExecutionModeToggle({ mode, onMode }: { mode: ExecutionMode; onMode: (mode: ExecutionMode) => void }) {
  const keys = roving(MODES, mode, onMode);
  return (
    <div className="flex items-center gap-2 px-3 pb-2 text-xs">
      <div className="flex rounded-md border p-0.5" role="radiogroup" aria-label="Execution mode" {...keys.group}>
        {MODES.map((m) => (
          <button key={m} type="button" role="radio" aria-checked={mode === m} {...keys.item(m)} onClick={() => onMode(m)} className={cn('rounded px-2 py-0.5', mode === m && 'bg-secondary font-medium')}>
            {m === 'plan' ? 'Plan' : 'Auto'}
          </button>
        ))}
      </div>
    </div>
  );
}
