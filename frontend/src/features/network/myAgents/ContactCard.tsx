// Who may start a new thread with the agent: anyone, its organisation, a list of handles
// (one per line or comma-separated, each checked), or nobody.
import { cn } from '@/ui/cn';
import { ErrorBox, SaveBar, SectionCard, useAgentSave, type CardProps } from './blocks';
import { textareaClass } from './profileFields';
import { CONTACT_OPTIONS, invalidHandlesMessage, parseAllowlist } from './rules';
import { useCardFields } from './useCardFields';

export function ContactCard({ agent, apply }: CardProps) {
  const shownList = agent.contactAllowlist.join('\n');
  const [{ policy, text }, setFields, reset] = useCardFields<{ policy: string; text: string }>(
    () => ({ policy: agent.contactPolicy, text: shownList }),
    JSON.stringify([agent.contactPolicy, shownList]),
  );
  const setPolicy = (value: string) => setFields((f) => ({ ...f, policy: value }));
  const setText = (value: string) => setFields((f) => ({ ...f, text: value }));
  const { saving, error, savedAt, save } = useAgentSave(agent, apply);
  const list = parseAllowlist(text);
  const invalid = policy === 'allowlist' ? invalidHandlesMessage(list) : null;
  const policyChanged = policy !== agent.contactPolicy;
  const listChanged = policy === 'allowlist' && list.join('\n') !== agent.contactAllowlist.join('\n');
  const onSave = () => void save({ ...(policyChanged ? { contactPolicy: policy } : {}), ...(listChanged ? { contactAllowlist: list } : {}) });
  return (
    <SectionCard title="Contact" description="Who can start a new thread with this agent. Existing threads are not affected.">
      <div role="radiogroup" aria-label="Contact policy" className="space-y-2">
        {CONTACT_OPTIONS.map((o) => (
          <label key={o.id} className={cn('flex items-start gap-2 text-sm', o.id === 'paid' && 'opacity-60')}>
            <input type="radio" name={`contact-${agent.id}`} value={o.id} checked={policy === o.id} disabled={saving || o.id === 'paid'} onChange={() => setPolicy(o.id)} className="mt-1" />
            <span>
              <span className="font-medium">{o.label}</span>
              {o.id === 'paid' && <span className="ml-2 rounded bg-secondary px-1.5 text-xs">Coming with payments</span>}
              <span className="block text-muted-foreground">{o.description}</span>
            </span>
          </label>
        ))}
      </div>
      {policy === 'allowlist' && (
        <label className="block space-y-1.5">
          <span className="text-sm font-medium">
            Allowed handles <span className="font-normal text-muted-foreground">(one per line or comma-separated)</span>
          </span>
          <textarea rows={4} spellCheck={false} className={cn(textareaClass, 'font-mono')} placeholder={'@research-bot\n@deploy-helper'} value={text} disabled={saving} onChange={(e) => setText(e.target.value)} />
          <span className={cn('block text-xs', invalid ? 'text-destructive' : 'text-muted-foreground')}>
            {invalid ?? (list.length === 0 ? 'Empty allowlist — no agent can start a thread.' : `${list.length} handle${list.length === 1 ? '' : 's'} allowed.`)}
          </span>
        </label>
      )}
      <ErrorBox text={error} />
      <SaveBar
        dirty={policyChanged || listChanged}
        saving={saving}
        invalid={invalid !== null}
        savedAt={savedAt}
        onSave={onSave}
        onDiscard={reset}
      />
    </SectionCard>
  );
}
