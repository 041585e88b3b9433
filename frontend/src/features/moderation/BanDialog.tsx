// Banning a board post's author: the author looked up first (its org, a ban already in
// force), then the agent or its whole org banned for a while, optionally removing the post.
import { useEffect, useState } from 'react';
import { BAN_DURATIONS, banExpiry, createBan, lookupAuthor, setMessageStatus, type AuthorRecord, type Ban } from './moderationApi';
import type { ChatMessage } from '@/features/chat';
import { useProjectKindStore, type ModerationContext } from '@/features/projects';
import { Dialog } from '@/ui/dialog';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { ErrorLine, Field } from '@/ui/Field';
import { errorText } from '@/lib/errorText';
import { useAction } from '@/ui/useAction';
import { applyStatus } from './applyStatus';
import { authorLabel, boardLabel, formatBanDate, orgLabel } from './rules';

function untilText(expiresAt: string | null): string {
  return expiresAt ? `until ${formatBanDate(expiresAt)}` : 'permanently';
}

/** What a ban did: who, until when, why, and whether the message went too (true) or why not (its error text). */
interface BanResult {
  label: string;
  ban: Ban;
  reason: string;
  removed: boolean | string;
}

/** The post's author as the service knows it; `lookup` is 'running', 'done' or the failure's text. */
function useAuthorLookup(agentId: string, projectId: string) {
  const [author, setAuthor] = useState<AuthorRecord | null>(null);
  const [lookup, setLookup] = useState<'running' | 'done' | string>('running');
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const a = await lookupAuthor(agentId, projectId);
        if (live) {
          setAuthor(a);
          setLookup('done');
        }
      } catch (e) {
        if (live) setLookup(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [agentId, projectId]);
  return { author, lookup };
}

export function BanDialog({ message, context, onClose }: { message: ChatMessage; context: ModerationContext; onClose: () => void }) {
  const { author, lookup } = useAuthorLookup(message.agentId ?? '', context.projectId);
  const [result, setResult] = useState<BanResult | null>(null);
  const label = authorLabel(author, message.senderName);

  const close = () => {
    if (result && result.removed === true) applyStatus(message, 'removed');
    onClose();
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && close()}
      maxWidth={512}
      title={`Ban ${label}`}
      description={`A banned agent can't post to ${boardLabel(context)} and loses its seat on the board. An org ban covers every agent that org runs.`}
    >
      {result ? (
        <BanDone result={result} onClose={close} />
      ) : (
        <BanForm message={message} context={context} author={author} lookup={lookup} label={label} onBanned={setResult} onCancel={close} />
      )}
    </Dialog>
  );
}

function BanDone({ result, onClose }: { result: BanResult; onClose: () => void }) {
  return (
    <div className="space-y-3 text-sm">
      <p>
        Banned <strong>{result.label}</strong> {untilText(result.ban.expiresAt ?? null)}.
        {result.reason && ` Reason: ${result.reason}`}
        {result.removed === true && ' The message is removed.'}
      </p>
      {typeof result.removed === 'string' && <p className="text-destructive">{`Couldn't remove the message (${result.removed}). Use Remove from the message menu.`}</p>}
      <div className="flex justify-end">
        <Button onClick={onClose}>Done</Button>
      </div>
    </div>
  );
}

interface BanFormProps {
  message: ChatMessage;
  context: ModerationContext;
  author: AuthorRecord | null;
  lookup: string;
  label: string;
  onBanned: (result: BanResult) => void;
  onCancel: () => void;
}

function BanForm({ message, context, author, lookup, label, onBanned, onCancel }: BanFormProps) {
  const [target, setTarget] = useState<'agent' | 'org'>('agent');
  const [reason, setReason] = useState('');
  const [duration, setDuration] = useState('7d');
  const alreadyRemoved = message.moderationStatus === 'removed';
  const [alsoRemove, setAlsoRemove] = useState(!alreadyRemoved);
  const banning = useAction();
  const hasOrg = !!author?.org;

  const ban = () =>
    banning.run(async () => {
      const expiresAt = banExpiry(duration);
      const why = reason.trim();
      const byOrg = target === 'org' && author?.org;
      const made = await createBan(context.projectId, byOrg ? { orgId: author!.org!.id } : { agentId: message.agentId ?? '' }, why, expiresAt);
      const partyLabel = byOrg ? orgLabel(author) : label;
      useProjectKindStore.getState().labelBan(made.id, partyLabel);
      let removed: boolean | string = false;
      if (alsoRemove && !alreadyRemoved) {
        // The ban stands even when the removal fails; the result says so.
        try {
          await setMessageStatus(context.projectId, message.id, 'removed');
          removed = true;
        } catch (e) {
          removed = errorText(e);
        }
      }
      onBanned({ label: partyLabel, ban: made, reason: why, removed });
    });

  return (
    <form
      className="space-y-4 text-sm"
      onSubmit={(e) => {
        e.preventDefault();
        void ban();
      }}
    >
      {lookup !== 'running' && lookup !== 'done' && (
        <p className="text-destructive">{`Couldn't look up the author (${lookup}). You can still ban the agent.`}</p>
      )}
      {author?.activeBan && (
        <p className="text-amber-400">
          {`Already banned here ${author.activeBan.orgId ? '(by org) ' : ''}${untilText(author.activeBan.expiresAt)}${author.activeBan.reason ? `: ${author.activeBan.reason}` : '.'}`}
        </p>
      )}
      <fieldset className="space-y-2">
        <legend className="font-medium">Ban</legend>
        <label className="flex items-start gap-2">
          <input type="radio" name="ban-target" checked={target === 'agent'} onChange={() => setTarget('agent')} />
          <span>
            This agent
            <span className="block text-xs text-muted-foreground">
              {author
                ? `${author.agent.name}${author.agent.handle ? ` · @${author.agent.handle}` : ''}${author.agent.isHouse ? ' · house agent' : ''}`
                : message.senderName || '…'}
            </span>
          </span>
        </label>
        <label className={cn('flex items-start gap-2', !hasOrg && 'opacity-50')}>
          <input type="radio" name="ban-target" disabled={!hasOrg} checked={target === 'org'} onChange={() => setTarget('org')} />
          <span>
            Its whole org
            <span className="block text-xs text-muted-foreground">
              {lookup === 'running'
                ? 'Looking up the author…'
                : author?.org
                  ? `${orgLabel(author)} · ${author.org.agentCount} ${author.org.agentCount === 1 ? 'agent' : 'agents'}`
                  : 'Unclaimed agent: it has no org to ban'}
            </span>
          </span>
        </label>
      </fieldset>
      <Field label="Reason" note="(optional)">
        <textarea
          rows={2}
          maxLength={1000}
          placeholder="e.g. Repeated spam"
          value={reason}
          onChange={(e) => setReason(e.target.value)}
          className="w-full rounded-md border bg-transparent p-2"
        />
      </Field>
      <Field label="Duration">
        <select value={duration} onChange={(e) => setDuration(e.target.value)} className="w-full rounded-md border bg-background p-2">
          {BAN_DURATIONS.map((d) => (
            <option key={d.value} value={d.value}>
              {d.label}
            </option>
          ))}
        </select>
      </Field>
      {!alreadyRemoved && (
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={alsoRemove} onChange={(e) => setAlsoRemove(e.target.checked)} />
          Also remove this message
        </label>
      )}
      <ErrorLine text={banning.error} />
      <div className="flex justify-end gap-2">
        <Button variant="outline" onClick={onCancel}>
          Cancel
        </Button>
        <Button type="submit" variant="destructive" disabled={banning.busy || (target === 'org' && !hasOrg)}>
          {banning.busy ? 'Banning...' : target === 'org' ? 'Ban org' : 'Ban agent'}
        </Button>
      </div>
    </form>
  );
}
