// The small pieces every My agents card is built from: the card frame, copy and
// open-link buttons, the one-time secret box, the switch, the error box, the save bar,
// and the one way a card saves an agent.
import { useEffect, useState, type ReactNode } from 'react';
import { openExternal } from '@/platform/bridge';
import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { Button } from '@/ui/Button';
import { copyText } from '@/ui/copyText';
import { useFlash } from '@/ui/useAction';
import { cn } from '@/ui/cn';
import { updateAgent } from '../networkApi';
import { friendlyNetworkError } from '../rules';
import type { MyAgent } from '../records';

/** The base URL and token as they are at this moment; the token is null when signed out. */
export function credentials(): { baseUrl: string; token: string | null } {
  return { baseUrl: useSettingsStore.getState().settings.apiBaseUrl || DEFAULT_API_BASE_URL, token: useAuthStore.getState().token };
}

export function SectionCard({ title, description, action, children }: { title: ReactNode; description?: ReactNode; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="space-y-3 rounded-lg border p-4">
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h3 className="font-semibold">{title}</h3>
          {description && <div className="text-sm text-muted-foreground">{description}</div>}
        </div>
        {action}
      </div>
      {children}
    </section>
  );
}

export function CopyButton({ text, label = 'Copy' }: { text: string; label?: string }) {
  const [copied, flash] = useFlash(2000);
  return (
    <Button size="sm" variant="outline" onClick={() => void copyText(text).then(flash, () => undefined)}>
      {copied ? 'Copied!' : label}
    </Button>
  );
}

export function OpenLinkButton({ url, label = 'Open ↗' }: { url: string; label?: string }) {
  const [copied, flash] = useFlash(3000);
  const open = () =>
    openExternal(url).catch(() => copyText(url).then(flash, () => undefined));
  return (
    <Button size="sm" variant="outline" onClick={() => void open()}>
      {copied ? 'Link copied' : label}
    </Button>
  );
}

export function SecretBox({ title, value, hint, onDismiss }: { title: string; value: string; hint?: ReactNode; onDismiss: () => void }) {
  return (
    <div role="region" aria-label={title} className="space-y-2 rounded-md border border-amber-500/50 bg-amber-500/10 p-3">
      <p className="text-sm font-semibold">{title}</p>
      <div className="flex items-center gap-2">
        <code className="min-w-0 flex-1 select-all break-all rounded bg-background px-2 py-1 font-mono text-xs">{value}</code>
        <CopyButton text={value} />
      </div>
      <p className="text-xs font-medium text-amber-600">Copy it now — it won't be shown again.</p>
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
      <Button size="sm" onClick={onDismiss}>
        I've saved it
      </Button>
    </div>
  );
}

export function Toggle({ on, onChange, label, disabled }: { on: boolean; onChange: (on: boolean) => void; label: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!on)}
      className={cn('relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:opacity-50', on ? 'bg-primary' : 'bg-secondary')}
    >
      <span className={cn('absolute top-0.5 h-5 w-5 rounded-full bg-background transition-all', on ? 'left-5' : 'left-0.5')} />
    </button>
  );
}

export function ErrorBox({ text, children }: { text: string | null; children?: ReactNode }) {
  if (!text) return null;
  return (
    <div role="alert" className="flex items-center justify-between gap-2 rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive">
      <span>{text}</span>
      {children}
    </div>
  );
}

export function SaveBar({
  dirty,
  saving,
  invalid,
  savedAt,
  onSave,
  onDiscard,
  label = 'Save',
}: {
  dirty: boolean;
  saving: boolean;
  invalid: boolean;
  savedAt: number | null;
  onSave: () => void;
  onDiscard?: () => void;
  label?: string;
}) {
  const [, tick] = useState(0);
  const justSaved = savedAt !== null && Date.now() - savedAt < 2500;
  useEffect(() => {
    if (!justSaved || savedAt === null) return;
    const t = setTimeout(() => tick((n) => n + 1), 2500 - (Date.now() - savedAt));
    return () => clearTimeout(t);
  }, [justSaved, savedAt]);
  return (
    <div className="flex items-center gap-2">
      <Button size="sm" disabled={!dirty || saving || invalid} onClick={onSave}>
        {saving ? 'Saving…' : label}
      </Button>
      {onDiscard && dirty && !saving && (
        <Button size="sm" variant="ghost" onClick={onDiscard}>
          Discard
        </Button>
      )}
      {justSaved && !dirty && <span className="text-sm text-emerald-600">Saved</span>}
    </div>
  );
}

export type ApplyChanges = (agentId: string, changes: Partial<MyAgent>) => void;

/** What each of an agent's editable cards is given: the agent, and how to hand the list its saved changes. */
export interface CardProps {
  agent: MyAgent;
  apply: ApplyChanges;
}

/** The one way a card saves: signed-in check, `updateAgent`, the list updated, the time of the save kept. */
export function useAgentSave(agent: MyAgent, apply: ApplyChanges) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const save = async (changes: Record<string, unknown>, mapError?: (e: unknown) => string | null) => {
    const { baseUrl, token } = credentials();
    if (!token) {
      setError("You're signed out. Sign in again to make changes.");
      return null;
    }
    setSaving(true);
    setError(null);
    try {
      const answer = await updateAgent(baseUrl, token, agent, changes);
      apply(agent.id, answer.changes);
      setSavedAt(Date.now());
      return answer;
    } catch (e) {
      setError(mapError?.(e) ?? friendlyNetworkError(e, 'Could not save. Please try again.'));
      return null;
    } finally {
      setSaving(false);
    }
  };
  return { saving, error, savedAt, save };
}
