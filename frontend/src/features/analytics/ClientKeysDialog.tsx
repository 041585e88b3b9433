// The client API keys dialog: one masked field per provider, saved in one request or
// cleared one at a time after a confirmation. Stored keys are never read back (the
// fields start empty) and typed keys live only in this dialog's state, emptied after a
// save.
import { useState } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { TarrowbyNotEnabledError, updateClientKeys } from '@/features/agents';
import { Button } from '@/ui/Button';
import { Dialog } from '@/ui/dialog';
import { ErrorLine, Input } from '@/ui/Field';
import { useAction } from '@/ui/useAction';
import { CLIENT_KEY_FIELDS, keysToSave, type ClientKeyProvider } from './ledgerRules';

const NOTICE =
  'Keys are encrypted at rest with AES-256-GCM and only ever decrypted when an agent runs on this project. They are never shown back after save. Every read and write is recorded in the audit log.';
const NOT_ENABLED = 'Tarrowby is not enabled for this org — upgrade to an Agency plan.';

type Fields = Partial<Record<ClientKeyProvider, string>>;

function updatedOf(answer: unknown): string[] {
  const updated = answer && typeof answer === 'object' ? (answer as { updated?: unknown }).updated : undefined;
  return Array.isArray(updated) ? updated.filter((u): u is string => typeof u === 'string') : [];
}

/** "Saved: anthropic, custom. …"; an answer that names no provider leaves the list out rather than showing "Saved: .". */
export function savedText(updated: readonly string[]): string {
  return updated.length > 0 ? `Saved: ${updated.join(', ')}. Values are encrypted at rest.` : 'Saved. Values are encrypted at rest.';
}

export function ClientKeysDialog({ client, onClose }: { client: { projectId: string; projectName: string }; onClose: () => void }) {
  const [fields, setFields] = useState<Fields>({});
  const [shown, setShown] = useState<Partial<Record<ClientKeyProvider, boolean>>>({});
  const action = useAction();
  const [saved, setSaved] = useState<string | null>(null);
  // What is running, so the save button says "Saving..." for a save and not for a clear.
  // While either runs every button is disabled and the dialog stays open: a key revealed
  // or the dialog closed mid-request would leave the outcome unseen.
  const [running, setRunning] = useState<'save' | 'clear' | null>(null);
  const busy = action.busy;

  async function run(kind: 'save' | 'clear', work: () => Promise<string>) {
    setSaved(null);
    setRunning(kind);
    const text = await action.run(work);
    setRunning(null);
    if (text !== undefined) setSaved(text);
  }

  function save() {
    const keys = keysToSave(fields);
    if (!keys) {
      setSaved(null);
      action.setError('Enter at least one key to save (leave blank to skip).');
      return;
    }
    void run('save', async () => {
      try {
        const answer = await updateClientKeys(client.projectId, keys);
        setFields({});
        return savedText(updatedOf(answer));
      } catch (e) {
        throw e instanceof TarrowbyNotEnabledError ? new Error(NOT_ENABLED) : e;
      }
    });
  }

  function clear(provider: ClientKeyProvider, label: string) {
    if (!window.confirm(`Clear the ${label} for ${client.projectName}?`)) return;
    void run('clear', async () => {
      await updateClientKeys(client.projectId, { [provider]: null });
      return `Cleared ${label}.`;
    });
  }

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()} closeDisabled={busy} title="Client API keys" description={client.projectName} maxWidth={560}>
      <div className="space-y-4" data-testid="client-keys">
        <p className="rounded-md border border-border bg-muted/40 p-3 text-xs text-muted-foreground">{NOTICE}</p>
        {CLIENT_KEY_FIELDS.map(({ provider, label, hint, placeholder }) => {
          const id = `client-key-${provider}`;
          const visible = shown[provider] === true;
          return (
            <div key={provider} className="space-y-1.5">
              <div className="flex items-center justify-between">
                <label htmlFor={id} className="text-sm font-medium">
                  {label}
                </label>
                <button
                  type="button"
                  className="text-xs text-destructive hover:underline disabled:opacity-50"
                  disabled={busy}
                  onClick={() => clear(provider, label)}
                >
                  Clear stored key
                </button>
              </div>
              <div className="flex gap-2">
                <Input
                  id={id}
                  type={visible ? 'text' : 'password'}
                  autoComplete="off"
                  spellCheck={false}
                  placeholder={placeholder}
                  value={fields[provider] ?? ''}
                  onChange={(e) => setFields((f) => ({ ...f, [provider]: e.target.value }))}
                />
                <Button
                  variant="outline"
                  size="icon"
                  title={visible ? 'Hide' : 'Show'}
                  aria-label={visible ? 'Hide' : 'Show'}
                  disabled={busy}
                  onClick={() => setShown((s) => ({ ...s, [provider]: !visible }))}
                >
                  {visible ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
                </Button>
              </div>
              <p className="text-xs text-muted-foreground">{hint}</p>
            </div>
          );
        })}
        <ErrorLine text={action.error} />
        {saved && (
          <p role="status" className="text-sm text-emerald-500">
            {saved}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <Button variant="outline" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={busy} onClick={save}>
            {running === 'save' ? 'Saving...' : 'Save keys'}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
