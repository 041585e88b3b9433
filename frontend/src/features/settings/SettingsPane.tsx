// The full-window settings view: the section list, one section at a time, the
// organisation switcher, the address kept in step with the section, and Escape to close.
import { useEffect, useRef, useState } from 'react';
import { ArrowLeft, ArrowUpRight, ChevronRight, X } from 'lucide-react';
import { WEB_ORIGIN } from '@/platform/config';
import { isDesktop } from '@/platform/host';
import { cn } from '@/ui/cn';
import { useNarrowScreen } from '@/ui/useNarrowScreen';
import { GeneralSection } from './GeneralSection';
import { LockPanel } from './LockPanel';
import { PaneOrgSwitcher as OrgSwitcher, usePaneActiveOrg, usePaneStaffFlag } from './paneParts';
import { listedSections, lockState, openingState } from './rules';
import { SectionBody } from './SectionBody';
import { SETTINGS_SECTIONS, type SettingsSectionId } from './sections';
import { ExternalLink } from '@/ui/ExternalLink';

export interface SettingsPaneProps {
  onClose: () => void;
  /**
   * The section the address names: applied when the pane opens and again whenever it
   * changes while the pane stays open (a link, the address bar, a banner's "settings/…").
   */
  initialSection?: string | null;
  onSectionChange?: (section: SettingsSectionId) => void;
}

function DesktopAppLink({ className }: { className?: string }) {
  if (isDesktop) return null;
  return (
    <ExternalLink
      href={`${WEB_ORIGIN}/downloads`}
      className={cn('flex items-center gap-2 rounded-md px-2 py-1.5 text-sm text-primary hover:bg-secondary', className)}
    >
      <span className="flex-1">Get desktop app</span>
      <ArrowUpRight className="h-4 w-4" aria-hidden />
    </ExternalLink>
  );
}

function isEditing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.matches('input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]), textarea, select');
}

export function SettingsPane({ onClose, initialSection, onSectionChange }: SettingsPaneProps) {
  const [opening] = useState(() => openingState(initialSection));
  const [section, setSection] = useState<SettingsSectionId>(opening.section);
  const [pageOpen, setPageOpen] = useState(opening.pageOpen);
  // A new address while the pane is open is applied as an opening would be. The pane's own
  // choices come back here too (the shell writes them into the address), naming the
  // section already shown.
  const [appliedSection, setAppliedSection] = useState(initialSection);
  if (initialSection !== appliedSection) {
    setAppliedSection(initialSection);
    const next = openingState(initialSection);
    setSection(next.section);
    setPageOpen(next.pageOpen);
  }
  const narrow = useNarrowScreen();
  const isStaff = usePaneStaffFlag();
  const activeOrg = usePaneActiveOrg();
  const listed = listedSections(isStaff);

  // The pane opens with the focus on its heading, so a screen reader says where the user
  // is and the next Tab starts inside the pane rather than at the top of the page.
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
  }, [narrow, pageOpen]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A dialog or menu over the pane takes its own Escape (and marks it handled): only it closes.
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      // In a field, Escape first leaves the field: closing the pane would throw away what was typed.
      if (isEditing(e.target)) {
        e.preventDefault();
        heading.current?.focus({ preventScroll: true });
        return;
      }
      // A menu or list of the section that is open keeps Escape too, even one that does not close on it.
      if (e.target instanceof Element && e.target.closest('[role=menu], [role=listbox], [aria-expanded=true]')) return;
      onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const choose = (id: SettingsSectionId) => {
    setSection(id);
    onSectionChange?.(id);
    setPageOpen(true);
  };

  const lock = lockState(section, activeOrg?.role, !!activeOrg);
  const wide = SETTINGS_SECTIONS.find((s) => s.id === section)?.wide;
  const content =
    section === 'general' ? (
      <GeneralSection />
    ) : lock === 'open' ? (
      <SectionBody id={section} onSelectSection={choose} onOpenBilling={() => choose('billing')} />
    ) : (
      <LockPanel hasActiveOrg={lock === 'admin-required'} onGoToOrganization={() => choose('organization')} />
    );

  if (narrow) {
    if (!pageOpen) {
      return (
        <div className="flex h-full w-full flex-col overflow-y-auto bg-background" data-testid="settings-pane">
          <header className="flex items-center justify-between border-b px-4 py-3">
            <h1 ref={heading} tabIndex={-1} className="text-lg font-semibold focus:outline-none">
              Settings
            </h1>
            <button type="button" aria-label="Close settings (Esc)" title="Close settings (Esc)" onClick={onClose} className="rounded p-1.5 hover:bg-secondary">
              <X className="h-5 w-5" />
            </button>
          </header>
          <main id="main" className="space-y-1 p-3">
            <OrgSwitcher />
            <DesktopAppLink />
            <nav aria-label="Settings sections">
              {listed.map((s) => (
                <button key={s.id} type="button" onClick={() => choose(s.id)} className="flex w-full items-center gap-2 rounded-md px-2 py-3 text-left text-sm hover:bg-secondary">
                  <span className="flex-1">{s.label}</span>
                  <ChevronRight className="h-4 w-4 text-muted-foreground" aria-hidden />
                </button>
              ))}
            </nav>
          </main>
        </div>
      );
    }
    const label = listed.find((s) => s.id === section)?.label;
    return (
      <div className="flex h-full w-full flex-col bg-background" data-testid="settings-pane">
        <header className="flex items-center gap-2 border-b px-2 py-2">
          <button type="button" onClick={() => setPageOpen(false)} className="flex items-center gap-1 rounded px-2 py-1.5 text-sm hover:bg-secondary">
            <ArrowLeft className="h-4 w-4" aria-hidden />
            Settings
          </button>
          {label && (
            <h1 ref={heading} tabIndex={-1} className="truncate font-semibold focus:outline-none">
              {label}
            </h1>
          )}
        </header>
        {/* The header already names the section: the narrow page hides the section's own
            title (see .narrow-section-page) and gives the content the room the wide
            layout's padding gives it. */}
        <main id="main" className={cn('min-h-0 min-w-0 flex-1 overflow-y-auto p-4', lock === 'open' && 'narrow-section-page')} data-testid="settings-section" data-section={section}>
          {content}
        </main>
      </div>
    );
  }

  return (
    <div className="flex h-full w-full bg-background" data-testid="settings-pane">
      <aside className="flex w-56 shrink-0 flex-col gap-3 overflow-y-auto border-r p-3">
        <h1 ref={heading} tabIndex={-1} className="px-2 pt-1 text-lg font-semibold focus:outline-none">
          Settings
        </h1>
        <OrgSwitcher />
        <nav aria-label="Settings sections" className="space-y-0.5">
          <DesktopAppLink />
          {listed.map((s) => (
            <button
              key={s.id}
              type="button"
              aria-current={s.id === section ? 'page' : undefined}
              onClick={() => choose(s.id)}
              className={cn('block w-full rounded-md px-2 py-1.5 text-left text-sm hover:bg-secondary', s.id === section && 'bg-secondary font-medium')}
            >
              {s.label}
            </button>
          ))}
        </nav>
      </aside>
      <main id="main" className="relative min-w-0 flex-1 overflow-y-auto">
        <button
          type="button"
          aria-label="Close settings (Esc)"
          title="Close settings (Esc)"
          onClick={onClose}
          className="absolute right-4 top-4 z-10 rounded p-1.5 hover:bg-secondary"
        >
          <X className="h-5 w-5" />
        </button>
        <div className={cn('h-full p-6', !wide && 'max-w-[42rem]')} data-testid="settings-section" data-section={section}>
          {content}
        </div>
      </main>
    </div>
  );
}
