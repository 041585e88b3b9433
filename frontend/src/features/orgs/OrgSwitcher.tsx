// "Managing" and the active organisation; with several organisations, a menu to choose
// which one the organisation-bound sections manage.
import { ChevronDown } from 'lucide-react';
import { useOrgStore } from './orgStore';
import { cn } from '@/ui/cn';
import { useMenu } from '@/ui/menuKeys';

export function OrgSwitcher() {
  const orgs = useOrgStore((s) => s.orgs);
  const activeOrgId = useOrgStore((s) => s.activeOrgId);
  const { open, toggle, close, box, button, menu, onKeyDown } = useMenu<HTMLUListElement>();

  if (orgs.length === 0) return null;
  const activeName = orgs.find((o) => o.id === activeOrgId)?.name || '—';
  const caption = <span className="block text-[11px] tracking-wide text-muted-foreground">Managing</span>;

  if (orgs.length === 1) {
    return (
      <div className="px-2 py-1.5 text-sm" data-testid="org-switcher">
        {caption}
        <span className="block truncate font-medium">{activeName}</span>
      </div>
    );
  }

  return (
    <div
      ref={box}
      className="relative"
      data-testid="org-switcher"
      onKeyDown={onKeyDown}
    >
      <button
        ref={button}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
        className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-secondary"
      >
        <span className="min-w-0 flex-1">
          {caption}
          <span className="block truncate font-medium">{activeName}</span>
        </span>
        <ChevronDown className="h-4 w-4 shrink-0" aria-hidden />
      </button>
      {open && (
        <ul ref={menu} role="menu" aria-label="Organisations" className="absolute left-0 right-0 z-30 mt-1 rounded-md border bg-popover p-1 text-sm shadow-lg">
          {orgs.map((o) => (
            <li key={o.id} role="none">
              <button
                type="button"
                role="menuitemradio"
                aria-checked={o.id === activeOrgId}
                onClick={() => {
                  useOrgStore.getState().setActiveOrg(o.id);
                  close();
                }}
                className={cn('flex w-full items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-secondary', o.id === activeOrgId && 'bg-secondary')}
              >
                <span className="min-w-0 flex-1 truncate">{o.name ?? o.id}</span>
                {o.role && <span className="text-xs text-muted-foreground">{o.role}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
