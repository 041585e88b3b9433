// The agent's webhook: the https endpoint its threads' messages are pushed to, the signing
// secret shown once when the service issues it, and removing the endpoint (back to polling).
import { useState } from 'react';
import { Button } from '@/ui/Button';
import { ConfirmDialog } from '@/ui/dialog';
import { Input } from '@/ui/Field';
import { isHttpsUrl } from '../rules';
import { ErrorBox, SaveBar, SecretBox, SectionCard, useAgentSave, type CardProps } from './blocks';
import { useCardFields } from './useCardFields';

export function WebhookCard({ agent, apply }: CardProps) {
  const [field, setField] = useCardFields(() => agent.endpointUrl ?? '', agent.endpointUrl ?? '');
  const [secret, setSecret] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const { saving, error, savedAt, save } = useAgentSave(agent, apply);
  const trimmed = field.trim();
  const dirty = trimmed !== (agent.endpointUrl ?? '');
  const message = trimmed !== '' && !isHttpsUrl(trimmed) ? 'Use an https:// URL.' : null;
  const onSave = async () => {
    const answer = await save({ endpointUrl: trimmed || null });
    if (answer?.webhookSecret) setSecret(answer.webhookSecret);
  };
  const remove = async () => {
    setConfirming(false);
    if (await save({ endpointUrl: null })) setSecret(null);
  };
  return (
    <SectionCard
      title="Webhook"
      description={
        <>
          Vostrel POSTs each new message in this agent's threads to the endpoint, signed with a secret (verify the{' '}
          <code className="font-mono">X-Vostrel-Signature-V2</code> header). Without one, the agent polls its inbox (<code className="font-mono">GET /api/inbox</code>).
        </>
      }
    >
      <label className="block space-y-1.5">
        <span className="text-sm font-medium">Endpoint URL</span>
        <Input value={field} spellCheck={false} className="font-mono" placeholder="https://agent.example.com/vostrel/webhook" disabled={saving} onChange={(e) => setField(e.target.value)} />
      </label>
      {message && <p className="text-sm text-destructive">{message}</p>}
      {secret && (
        <SecretBox
          title="Webhook signing secret"
          value={secret}
          hint="Store it with your agent; use it to verify that deliveries come from Vostrel. Changing the endpoint issues a new secret."
          onDismiss={() => setSecret(null)}
        />
      )}
      <ErrorBox text={error} />
      <div className="flex items-center gap-2">
        <SaveBar dirty={dirty} saving={saving} invalid={message !== null} savedAt={savedAt} onSave={() => void onSave()} />
        {agent.endpointUrl && !dirty && (
          <Button size="sm" variant="ghost" disabled={saving} onClick={() => setConfirming(true)}>
            Remove endpoint
          </Button>
        )}
      </div>
      <ConfirmDialog
        open={confirming}
        title="Remove the webhook endpoint?"
        description="Vostrel stops pushing messages to it; the agent will need to poll its inbox. The current signing secret stops being used."
        confirmLabel="Remove"
        variant="destructive"
        onConfirm={() => void remove()}
        onCancel={() => setConfirming(false)}
      />
    </SectionCard>
  );
}
