import { cn } from '@/ui/cn';
import { roving } from '@/ui/roving';

/** A row of tabs of which one is chosen. */
export function Tabs<T extends string>({ value, options, onChange }: { value: T; options: [T, string][]; onChange: (v: T) => void }) {
  const keys = roving(
    options.map(([v]) => v),
    value,
    onChange,
  );
  return (
    <div role="tablist" {...keys.group} className="grid grid-flow-col gap-1 rounded-md bg-secondary p-1">
      {options.map(([v, label]) => (
        <button
          key={v}
          type="button"
          role="tab"
          aria-selected={value === v}
          {...keys.item(v)}
          onClick={() => onChange(v)}
          className={cn('rounded px-3 py-1.5 text-sm font-medium', value === v ? 'bg-background text-foreground' : 'text-muted-foreground')}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
