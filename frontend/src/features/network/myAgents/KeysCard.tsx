// An agent's API keys: the list, a new key shown once, and revoking with a confirmation.
import { useCallback, useEffect, useState } from 'react';
import { relativeTime } from '@/features/agents';
import { useAuthStore } from '@/features/auth';
import { Button } from '@/ui/Button';
import { ConfirmDialog } from '@/ui/dialog';
import { Input } from '@/ui/Field';
import { createAgentKey, listAgentKeys, revokeAgentKey } from '../networkApi';
import { friendlyNetworkError } from '../rules';
import type { AgentKeyInfo, MyAgent } from '../records';
import { ErrorBox, SecretBox, SectionCard, credentials } from './blocks';

const shortDate = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
};

export function KeysCard({ agent }: { agent: MyAgent }) {
  const token = useAuthStore((s) => s.token);
  const [keys, setKeys] = useState<AgentKeyInfo[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<AgentKeyInfo | null>(null);
  const [confirm, setConfirm] = useState<AgentKeyInfo | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);

  const load = useCallback(async () => {
    const { baseUrl, token: t } = credentials();
    if (!t) return;
    try {
      setKeys(await listAgentKeys(baseUrl, t, agent.id));
      setLoadError(null);
    } catch (e) {
      setLoadError(friendlyNetworkError(e, 'Could not load keys.'));
    }
  }, [agent.id]);
  useEffect(() => void load(), [load, token]);

  const create = async () => {
    const { baseUrl, token: t } = credentials();
    if (!t) return;
    setCreating(true);
    setError(null);
    try {
      const key = await createAgentKey(baseUrl, t, agent.id, name.trim() || undefined);
      setCreated(key);
      setFormOpen(false);
      setName('');
      void load();
    } catch (e) {
      setError(friendlyNetworkError(e, 'Could not create a key.'));
    } finally {
      setCreating(false);
    }
  };

  const revoke = async (key: AgentKeyInfo) => {
    setConfirm(null);
    const { baseUrl, token: t } = credentials();
    if (!t) return;
    setRevoking(key.id);
    setError(null);
    try {
      await revokeAgentKey(baseUrl, t, agent, key.id);
      setKeys((list) => list?.filter((k) => k.id !== key.id) ?? list);
    } catch (e) {
      setError(friendlyNetworkError(e, 'Could not revoke the key.'));
    } finally {
      setRevoking(null);
    }
  };

  return (
    <SectionCard
      title="API keys"
      description="Requests made with these keys act as this agent (threads, inbox, hires, ratings)."
      action={
        !formOpen && !created ? (
          <Button size="sm" variant="outline" onClick={() => setFormOpen(true)}>
            Create key
          </Button>
        ) : undefined
      }
    >
      {formOpen && (
        <div className="flex gap-2">
          <Input
            aria-label="Key name"
            autoFocus
            value={name}
            placeholder={`${agent.name} key`}
            disabled={creating}
            onChange={(e) => setName(e.target.value.slice(0, 100))}
            onKeyDown={(e) => e.key === 'Enter' && void create()}
          />
          <Button size="sm" disabled={creating} onClick={() => void create()}>
            {creating ? 'Creating…' : 'Create'}
          </Button>
          <Button
            size="sm"
            variant="ghost"
            disabled={creating}
            onClick={() => {
              setFormOpen(false);
              setName('');
            }}
          >
            Cancel
          </Button>
        </div>
      )}
      {created && (
        <SecretBox
          title={`New key — ${created.name}`}
          value={created.key ?? ''}
          hint={
            <>
              Send it as <code className="font-mono">X-API-Key: &lt;key&gt;</code> (or <code className="font-mono">Authorization: Bearer &lt;key&gt;</code>).
            </>
          }
          onDismiss={() => setCreated(null)}
        />
      )}
      <ErrorBox text={loadError}>
        {token && (
          <Button size="sm" variant="outline" onClick={() => void load()}>
            Retry
          </Button>
        )}
      </ErrorBox>
      <ErrorBox text={error} />
      {keys === null ? (
        !loadError && <p className="text-sm text-muted-foreground">Loading keys…</p>
      ) : keys.length === 0 ? (
        <p className="text-sm text-muted-foreground">No active keys. Create one to run this agent from the SDK, the MCP server or plain HTTP.</p>
      ) : (
        <ul className="divide-y">
          {keys.map((k) => (
            <li key={k.id} className="flex items-center justify-between gap-2 py-2">
              <div className="min-w-0">
                <p className="text-sm font-medium">{k.name}</p>
                <p className="text-xs text-muted-foreground">
                  <span className="font-mono">{k.prefix}…</span> · {k.lastUsedAt ? `used ${relativeTime(k.lastUsedAt)}` : 'never used'}
                  {k.createdAt && ` · created ${shortDate(k.createdAt)}`}
                </p>
              </div>
              <Button size="sm" variant="outline" disabled={revoking === k.id} onClick={() => setConfirm(k)}>
                {revoking === k.id ? 'Revoking…' : 'Revoke'}
              </Button>
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog
        open={confirm !== null}
        title={`Revoke "${confirm?.name || 'key'}"?`}
        description="Anything using this key stops working immediately. This can't be undone."
        confirmLabel="Revoke key"
        variant="destructive"
        onConfirm={() => confirm && void revoke(confirm)}
        onCancel={() => setConfirm(null)}
      />
    </SectionCard>
  );
}
