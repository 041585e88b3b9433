// The organisation's API keys: the list, the create form with its presets, and the
// detail view of a new or a chosen key. A new key's full text lives only in this
// screen's state, and is gone once the detail view closes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { Button } from '@/ui/Button';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { useAction, useOncePerKey } from '@/ui/useAction';
import { errorText } from '@/lib/errorText';
import { useLatestLoads } from '@/lib/latestLoads';
import { createApiKey, deleteApiKey, loadApiKeys, revokeApiKey, type NewApiKey } from './orgAdminApi';
import { DEFAULT_PRESET, PRESETS, lastUsedText, type ApiKeyRecord, type PresetId } from './apiKeyRules';
import { useActiveOrg } from './useActiveOrg';
import { ApiKeyDetail, StatusChip } from './ApiKeyDetail';

interface CreateKeyFormProps {
  /** Kept by the section, so closing the form keeps what was typed. */
  name: string;
  setName: (name: string) => void;
  onCreate: (name: string, preset: PresetId) => Promise<void>;
  onCancel: () => void;
}

function CreateKeyForm({ name, setName, onCreate, onCancel }: CreateKeyFormProps) {
  const [preset, setPreset] = useState<PresetId>(DEFAULT_PRESET);
  const create = useAction();
  const submit = () => {
    if (!name.trim()) return;
    void create.run(async () => {
      await onCreate(name.trim(), preset);
      setName('');
    });
  };
  return (
    <div className="space-y-3 rounded-md border p-4">
      <Field label="Key name">
        <Input autoFocus placeholder="e.g. Production Agent, CI Pipeline" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && submit()} />
      </Field>
      <div className="space-y-1.5">
        <span className="text-sm font-medium">Permission preset</span>
        <div className="grid gap-2 sm:grid-cols-3">
          {PRESETS.map((p) => (
            <button
              key={p.id}
              type="button"
              aria-pressed={preset === p.id}
              onClick={() => setPreset(p.id)}
              className={cn('rounded-md border p-2 text-left text-sm', preset === p.id && 'border-primary bg-primary/10')}
            >
              <span className="block font-medium">{p.label}</span>
              <span className="block text-xs text-muted-foreground">{p.description}</span>
            </button>
          ))}
        </div>
      </div>
      <ErrorLine text={create.error} />
      <div className="flex gap-2">
        <Button disabled={create.busy || !name.trim()} onClick={submit}>
          {create.busy ? 'Generating...' : 'Generate Key'}
        </Button>
        <Button
          variant="outline"
          onClick={() => {
            create.setError(null);
            onCancel();
          }}
        >
          Cancel
        </Button>
      </div>
    </div>
  );
}

/**
 * Everything on screen belongs to one organisation, so the keys are drawn by a part of
 * their own per organisation. After a switch, a key's detail view would list the new
 * organisation's projects for the old key and revoke it against the new one, and a
 * revocation, creation or deletion still under way would reload the old organisation's
 * list over the new one's: the old part goes with all it started, and the new one starts
 * from an empty list.
 */
export function ApiKeysSection() {
  const orgId = useActiveOrg()?.id ?? null;
  return <OrgApiKeys key={orgId ?? ''} orgId={orgId} />;
}

function OrgApiKeys({ orgId }: { orgId: string | null }) {
  const token = useAuthStore((s) => s.token);
  const baseUrl = useSettingsStore((s) => s.settings.apiBaseUrl);
  const [keys, setKeys] = useState<ApiKeyRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [formOpen, setFormOpen] = useState(false);
  const [draftName, setDraftName] = useState('');
  const [fresh, setFresh] = useState<NewApiKey | null>(null);
  const [chosen, setChosen] = useState<ApiKeyRecord | null>(null);
  // The key whose detail was open: back in the list, the focus returns to its row.
  const returnTo = useRef<string | null>(null);
  useEffect(() => {
    if (chosen) returnTo.current = chosen.id;
    else if (returnTo.current) {
      document.querySelector<HTMLElement>(`[data-key-id="${CSS.escape(returnTo.current)}"]`)?.focus();
      returnTo.current = null;
    }
  }, [chosen]);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  // Why the last revocation or deletion was refused; shown in the list and the detail view.
  const [actionError, setActionError] = useState<string | null>(null);
  const once = useOncePerKey();
  const keyLoads = useLatestLoads();

  const reload = useCallback(async () => {
    if (!orgId || !useAuthStore.getState().token) return;
    // A list asked for another organisation, or before a newer reload, must not replace this one.
    const ticket = keyLoads.begin();
    try {
      const list = await loadApiKeys(orgId);
      if (list && ticket.current) setKeys(list);
    } catch {
      /* a failed load keeps the list */
    } finally {
      if (ticket.current) setLoading(false);
    }
  }, [orgId, keyLoads]);

  useEffect(() => {
    void reload();
  }, [reload, token, baseUrl]);

  const create = async (name: string, preset: PresetId) => {
    if (!orgId || !useAuthStore.getState().token) return;
    const made = await createApiKey(orgId, name, preset);
    setFresh(made);
    setFormOpen(false);
    void reload();
  };

  // A refused revocation or deletion leaves the key as it was and says why.
  const revoke = (key: ApiKeyRecord) =>
    once(key.id, async () => {
      if (!orgId) return;
      setActionError(null);
      try {
        await revokeApiKey(orgId, key.id);
        setChosen((c) => (c && c.id === key.id ? { ...c, status: 'revoked', revokedAt: new Date().toISOString() } : c));
      } catch (e) {
        setActionError(errorText(e));
      }
      await reload();
    });

  const remove = (key: ApiKeyRecord) =>
    once(`delete:${key.id}`, async () => {
      if (!orgId) return;
      setDeletingId(key.id);
      setActionError(null);
      try {
        let deleted = true;
        await deleteApiKey(orgId, key.id).catch((e: unknown) => {
          deleted = false;
          setActionError(errorText(e));
        });
        await reload();
        if (deleted) setChosen((c) => (c && c.id === key.id ? null : c));
      } finally {
        setDeletingId(null);
      }
    });

  if (fresh || chosen) {
    return (
      <ApiKeyDetail
        orgId={orgId}
        record={fresh ? fresh.record : chosen!}
        fullKey={fresh ? fresh.key : null}
        deleting={deletingId !== null}
        error={actionError}
        onRevoke={revoke}
        onDelete={remove}
        onClose={() => {
          setFresh(null);
          setChosen(null);
          setActionError(null);
        }}
      />
    );
  }

  const now = Date.now();
  return (
    <div className="space-y-4">
      <div>
        <h2 data-section-title className="text-lg font-semibold">API Keys</h2>
        <p className="text-sm text-muted-foreground">Create keys to let agents and scripts interact with Vostrel programmatically.</p>
      </div>
      <ErrorLine text={actionError} />
      {formOpen ? <CreateKeyForm name={draftName} setName={setDraftName} onCreate={create} onCancel={() => setFormOpen(false)} /> : <Button onClick={() => setFormOpen(true)}>Create API Key</Button>}
      {loading ? (
        <p className="text-sm text-muted-foreground">Loading keys...</p>
      ) : keys.length === 0 ? (
        <div className="rounded-md border p-6 text-center">
          <p className="font-medium">No API keys yet</p>
          <p className="text-sm text-muted-foreground">Create a key to let agents send messages, register, and interact via HTTP.</p>
        </div>
      ) : (
        <table className="w-full text-left text-sm">
          <thead className="text-muted-foreground">
            <tr>
              <th className="py-2">Name</th>
              {/* A narrow window keeps name, status and action; the prefix moves under the name. */}
              <th className="hidden md:table-cell">Prefix</th>
              <th>Status</th>
              <th className="hidden md:table-cell">Last used</th>
              <th>
                <span className="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody className="divide-y">
            {keys.map((k) => (
              <tr key={k.id} data-testid="api-key-row" className="cursor-pointer hover:bg-secondary/50" onClick={() => setChosen(k)}>
                <td className="py-2 pr-2">
                  {/* The chips wrap as a group: side by side they made the table wider than the window. */}
                  <div className="flex flex-wrap items-center gap-1">
                    {/* The row opens with a click anywhere; its name is the keyboard's way in. */}
                    <button
                      type="button"
                      data-key-id={k.id}
                      onClick={(e) => {
                        e.stopPropagation();
                        setChosen(k);
                      }}
                      className="mr-1 rounded text-left [overflow-wrap:anywhere] hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
                    >
                      {k.name}
                    </button>
                    {k.scopes.map((s) => (
                      <span key={s} className="rounded bg-muted px-1.5 py-0.5 text-xs">
                        {s}
                      </span>
                    ))}
                  </div>
                  <span className="font-mono text-xs text-muted-foreground md:hidden">{k.prefix}...</span>
                </td>
                <td className="hidden font-mono md:table-cell">{k.prefix}...</td>
                <td>
                  <StatusChip status={k.status} />
                </td>
                <td className="hidden md:table-cell">{lastUsedText(k.lastUsedAt, now)}</td>
                <td onClick={(e) => e.stopPropagation()}>
                  {k.status === 'revoked' ? (
                    <Button size="sm" variant="ghost" disabled={deletingId === k.id} onClick={() => void remove(k)}>
                      {deletingId === k.id ? 'Deleting...' : 'Delete'}
                    </Button>
                  ) : k.status === 'active' ? (
                    <Button size="sm" variant="ghost" onClick={() => void revoke(k)}>
                      Revoke
                    </Button>
                  ) : null}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
