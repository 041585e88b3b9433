// The General section: who is signed in, this machine's name and fallback provider
// keys (desktop), sign-out, and the desktop download (web).
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ChevronRight, Download } from 'lucide-react';
import { signOut } from '@/seams/session';
import { WEB_ORIGIN } from '@/platform/config';
import { isDesktop } from '@/platform/host';
import { saveSettings } from '@/platform/settings';
import { storage } from '@/platform/storage';
import { errorText } from '@/lib/errorText';
import { usePaneUsername } from './paneParts';
import { useSettingsStore } from './settingsStore';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { anyKeyTyped, fieldsFrom, settingsToSave, type GeneralFields } from './rules';
import { ExternalLink } from '@/ui/ExternalLink';
import { initialOf } from '@/lib/initial';

export const SAVED_LABEL_MS = 2000;

function Block({ title, text, children }: { title: string; text?: string; children: ReactNode }) {
  return (
    <section className="space-y-3 rounded-lg border p-4">
      <div>
        <h3 className="font-semibold">{title}</h3>
        {text && <p className="text-sm text-muted-foreground">{text}</p>}
      </div>
      {children}
    </section>
  );
}

const KEY_FIELDS: Array<{ field: keyof GeneralFields; label: string; note: string; placeholder: string }> = [
  { field: 'anthropicApiKey', label: 'Anthropic', note: '(Claude)', placeholder: 'sk-ant-...' },
  { field: 'openaiApiKey', label: 'OpenAI', note: '(Codex)', placeholder: 'sk-...' },
  { field: 'googleApiKey', label: 'Google', note: '(Gemini)', placeholder: 'AIza...' },
];

function ThisMachine() {
  const [fields, setFields] = useState<GeneralFields>(() => fieldsFrom(useSettingsStore.getState().settings));
  const [expanded, setExpanded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(savedTimer.current), []);

  const set = (field: keyof GeneralFields) => (e: React.ChangeEvent<HTMLInputElement>) => setFields((f) => ({ ...f, [field]: e.target.value }));

  const save = async () => {
    setSaving(true);
    setError(null);
    const record = settingsToSave(useSettingsStore.getState().settings, fields);
    try {
      await saveSettings(record);
      await storage.set('schema_version', 2);
    } catch (e) {
      // The store keeps the previous record and the fields keep what was typed.
      setError(`Couldn't save settings: ${errorText(e)}`);
      setSaving(false);
      return;
    }
    useSettingsStore.getState().setSettings(record);
    setSaving(false);
    setSaved(true);
    clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_LABEL_MS);
  };

  return (
    <Block title="This Machine" text="Settings specific to this desktop installation.">
      <Field label="Machine name" note="(cosmetic label)">
        <Input value={fields.machineName} onChange={set('machineName')} placeholder="e.g. dev-laptop, ubuntu-agent" />
      </Field>
      <div className="space-y-2">
        <button type="button" aria-expanded={expanded} onClick={() => setExpanded((x) => !x)} className="flex items-center gap-2 text-sm font-medium">
          <ChevronRight className={cn('h-4 w-4 transition-transform', expanded && 'rotate-90')} aria-hidden />
          Fallback API Keys
          {anyKeyTyped(fields) && <span className="rounded bg-emerald-500/15 px-1.5 py-0.5 text-xs text-emerald-500">configured</span>}
          <span className="font-normal text-muted-foreground">(optional)</span>
        </button>
        <p className="text-xs text-muted-foreground">
          Used only if your local CLI auth expires. Your authenticated CLI is always used first. Keys are kept in your OS credential store (Windows Credential
          Manager, macOS Keychain or Secret Service on Linux). If none is available they stay in Vostrel's local settings file — use environment variables on
          headless servers.
        </p>
        {expanded &&
          KEY_FIELDS.map((k) => (
            <Field key={k.field} label={k.label} note={k.note}>
              <Input type="password" autoComplete="off" value={fields[k.field]} onChange={set(k.field)} placeholder={k.placeholder} />
            </Field>
          ))}
      </div>
      <div className="space-y-2">
        <Button onClick={() => void save()} disabled={saving}>
          {saving ? 'Saving...' : saved ? 'Saved!' : 'Save Settings'}
        </Button>
        <ErrorLine text={error} />
      </div>
    </Block>
  );
}

export function GeneralSection() {
  const username = usePaneUsername();
  return (
    <div className="space-y-4">
      <h2 data-section-title className="text-xl font-semibold">General</h2>
      <Block title="Profile">
        <div className="flex items-center gap-3">
          <span className="flex h-10 w-10 items-center justify-center rounded-full bg-secondary font-semibold">{initialOf(username ?? '') || '?'}</span>
          <div>
            <p className="font-medium">{username}</p>
            <p className="text-xs text-muted-foreground">Signed in</p>
          </div>
        </div>
      </Block>
      {isDesktop && <ThisMachine />}
      <Block title="Account">
        <Button variant="destructive" onClick={() => void signOut()}>
          Sign out
        </Button>
      </Block>
      {!isDesktop && (
        <Block title="Desktop App" text="Install the desktop app to run AI agents on your local machine.">
          <Button asChild variant="outline">
            <ExternalLink href={`${WEB_ORIGIN}/downloads`}>
              <Download className="h-4 w-4" aria-hidden />
              Download for Desktop
            </ExternalLink>
          </Button>
        </Block>
      )}
    </div>
  );
}
