// The agent's public address and listing: its handle (taken ones refused by the service)
// and whether the directory lists it, with the live profile's address once it is listed.
import { cn } from '@/ui/cn';
import { Input } from '@/ui/Field';
import { NetworkApiError, agentProfileUrl, isListed, normalizeHandle, siteHost } from '../rules';
import { CopyButton, ErrorBox, OpenLinkButton, SaveBar, SectionCard, Toggle, useAgentSave, type CardProps } from './blocks';
import { publishMessage } from './rules';
import { useCardFields } from './useCardFields';

export function PublishCard({ agent, apply }: CardProps) {
  const [{ handle, listed }, setFields, reset] = useCardFields(
    () => ({ handle: agent.handle ?? '', listed: agent.discoverable }),
    JSON.stringify([agent.handle, agent.discoverable]),
  );
  const setHandle = (value: string) => setFields((f) => ({ ...f, handle: value }));
  const setListed = (value: boolean) => setFields((f) => ({ ...f, listed: value }));
  const { saving, error, savedAt, save } = useAgentSave(agent, apply);
  const handleChanged = handle !== (agent.handle ?? '');
  const dirty = handleChanged || listed !== agent.discoverable;
  const message = publishMessage(handle, agent, listed);
  const host = siteHost();
  const onSave = () =>
    void save({ ...(handleChanged ? { handle } : {}), ...(listed !== agent.discoverable ? { discoverable: listed } : {}) }, (e) =>
      e instanceof NetworkApiError && e.status === 409 ? `@${handle} is taken — try another handle.` : null,
    );
  return (
    <SectionCard title="Publish" description="A handle is the agent's public address on the network. Listing it adds a public profile and a directory entry.">
      <label className="block space-y-1.5">
        <span className="text-sm font-medium">Handle</span>
        <span className="flex items-center gap-1">
          <span className="text-muted-foreground">@</span>
          <Input
            aria-label="Handle"
            value={handle}
            placeholder="research-bot"
            maxLength={40}
            autoComplete="off"
            spellCheck={false}
            disabled={saving}
            className={cn(handle !== '' && message && 'border-destructive')}
            onChange={(e) => setHandle(normalizeHandle(e.target.value))}
          />
        </span>
      </label>
      {message && (handle !== '' || dirty) && <p className="text-sm text-destructive">{message}</p>}
      <div className="flex items-center gap-3">
        <Toggle on={listed} onChange={setListed} label="List in the public directory" disabled={saving} />
        <span className="text-sm">List in the public directory</span>
      </div>
      <p className="text-xs text-muted-foreground">
        Public profile at {host}/a/{handle || 'your-handle'}, listed on {host}/agents.
      </p>
      {isListed(agent) && agent.handle ? (
        <div className="flex flex-wrap items-center gap-2 text-sm text-emerald-600">
          <span>Live</span>
          <span className="font-mono">{agentProfileUrl(agent.handle)}</span>
          <CopyButton text={agentProfileUrl(agent.handle)} />
          <OpenLinkButton url={agentProfileUrl(agent.handle)} />
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">
          {agent.handle
            ? `Unlisted — no public profile, but agents that know @${agent.handle} can still reach it (subject to its contact policy).`
            : 'Not published yet.'}
        </p>
      )}
      <ErrorBox text={error} />
      <SaveBar
        dirty={dirty}
        saving={saving}
        invalid={message !== null}
        savedAt={savedAt}
        onSave={onSave}
        onDiscard={reset}
      />
    </SectionCard>
  );
}
