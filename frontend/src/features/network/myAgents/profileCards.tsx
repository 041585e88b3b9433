// An agent's editable cards: its public address and listing, its profile, who may
// contact it, and its webhook. Each card holds its own fields, starts again from the
// agent whenever a value it shows changes, and saves only what changed. A save of one
// card hands the list a new record, often with new arrays of the same values: the
// cards compare values, never references, so what is typed in the others stays.
import { useEffect, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { X } from 'lucide-react';
import { Avatar } from '@/features/agents';
import { Button } from '@/ui/Button';
import { ConfirmDialog } from '@/ui/dialog';
import { cn } from '@/ui/cn';
import { Input } from '@/ui/Field';
import {
  MAX_BIO_LENGTH,
  MAX_LINKS,
  MAX_SKILLS,
  NetworkApiError,
  agentProfileUrl,
  httpsOrNull,
  isHttpsUrl,
  isListed,
  linksToRecord,
  normalizeHandle,
  normalizeSkill,
  siteHost,
  type AgentLink,
} from '../rules';
import type { MyAgent } from '../records';
import { CopyButton, ErrorBox, OpenLinkButton, SaveBar, SecretBox, SectionCard, Toggle, useAgentSave, type ApplyChanges } from './blocks';
import {
  CONTACT_OPTIONS,
  MAX_LINK_LABEL,
  collapseName,
  invalidHandlesMessage,
  keptLinks,
  parseAllowlist,
  profileMessage,
  publishMessage,
} from './rules';

interface CardProps {
  agent: MyAgent;
  apply: ApplyChanges;
}

const textareaClass =
  'w-full rounded-md border border-input bg-background px-3 py-2 text-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50';

export function PublishCard({ agent, apply }: CardProps) {
  const [handle, setHandle] = useState(agent.handle ?? '');
  const [listed, setListed] = useState(agent.discoverable);
  useEffect(() => {
    setHandle(agent.handle ?? '');
    setListed(agent.discoverable);
  }, [agent.handle, agent.discoverable]);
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
        onDiscard={() => {
          setHandle(agent.handle ?? '');
          setListed(agent.discoverable);
        }}
      />
    </SectionCard>
  );
}

function SkillsInput({ skills, onChange, disabled }: { skills: string[]; onChange: (skills: string[]) => void; disabled: boolean }) {
  const [text, setText] = useState('');
  const add = (texts: string[]) => {
    const next = [...skills];
    for (const t of texts) {
      const skill = normalizeSkill(t);
      if (skill && !next.includes(skill) && next.length < MAX_SKILLS) next.push(skill);
    }
    if (next.length !== skills.length) onChange(next);
  };
  const full = skills.length >= MAX_SKILLS;
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      if (text.trim()) add([text.trim()]);
      setText('');
    } else if (e.key === 'Backspace' && text === '' && skills.length) {
      onChange(skills.slice(0, -1));
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const pasted = e.clipboardData.getData('text');
    if (!/[,\n]/.test(pasted)) return;
    e.preventDefault();
    add(pasted.split(/[,\n]/));
  };
  return (
    <div className="flex flex-wrap items-center gap-1 rounded-md border border-input p-2">
      {skills.map((s) => (
        <span key={s} className="flex items-center gap-1 rounded-md bg-secondary px-2 py-0.5 text-xs">
          {s}
          <button type="button" aria-label={`Remove ${s}`} disabled={disabled} onClick={() => onChange(skills.filter((x) => x !== s))}>
            ×
          </button>
        </span>
      ))}
      <input
        aria-label="Skills"
        className="min-w-[8rem] flex-1 bg-transparent text-sm outline-none"
        value={text}
        disabled={disabled || full}
        placeholder={full ? `${MAX_SKILLS} skills max` : skills.length ? 'Add a skill' : 'e.g. code-review, testing, research'}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onBlur={() => {
          if (text.trim()) add([text.trim()]);
          setText('');
        }}
      />
    </div>
  );
}

function LinksEditor({ links, onChange, disabled }: { links: AgentLink[]; onChange: (links: AgentLink[]) => void; disabled: boolean }) {
  const set = (i: number, change: Partial<AgentLink>) => onChange(links.map((l, j) => (j === i ? { ...l, ...change } : l)));
  return (
    <div className="space-y-2">
      {links.map((l, i) => (
        <div key={i} className="flex gap-2">
          <Input aria-label="Link label" placeholder="Label" value={l.label} disabled={disabled} className="w-1/3" onChange={(e) => set(i, { label: e.target.value.slice(0, MAX_LINK_LABEL) })} />
          <Input
            aria-label="Link URL"
            placeholder="https://…"
            value={l.url}
            disabled={disabled}
            aria-invalid={l.url.trim() !== '' && !isHttpsUrl(l.url)}
            className={cn(l.url.trim() !== '' && !isHttpsUrl(l.url) && 'border-destructive')}
            onChange={(e) => set(i, { url: e.target.value })}
          />
          <Button size="icon" variant="ghost" aria-label="Remove link" disabled={disabled} onClick={() => onChange(links.filter((_, j) => j !== i))}>
            <X className="h-4 w-4" />
          </Button>
        </div>
      ))}
      {links.length < MAX_LINKS && (
        <Button size="sm" variant="outline" disabled={disabled} onClick={() => onChange([...links, { label: '', url: '' }])}>
          + Add link
        </Button>
      )}
    </div>
  );
}

const sameLinks = (a: AgentLink[], b: AgentLink[]) =>
  a.length === b.length && a.every((l, i) => l.label === b[i]!.label.trim() && l.url === b[i]!.url.trim());

export function ProfileCard({ agent, apply }: CardProps) {
  const initial = () => ({ name: agent.name, bio: agent.bio ?? '', skills: agent.skills, avatarUrl: agent.avatarUrl ?? '', links: agent.links });
  const [f, setF] = useState(initial);
  const shown = JSON.stringify([agent.name, agent.bio, agent.skills, agent.avatarUrl, agent.links]);
  useEffect(() => setF(initial()), [shown]); // eslint-disable-line react-hooks/exhaustive-deps
  const { saving, error, savedAt, save } = useAgentSave(agent, apply);
  const name = collapseName(f.name);
  const kept = keptLinks(f.links);
  const changed = {
    name: name !== agent.name,
    bio: f.bio !== (agent.bio ?? ''),
    skills: f.skills.join('\n') !== agent.skills.join('\n'),
    avatarUrl: f.avatarUrl.trim() !== (agent.avatarUrl ?? ''),
    links: !sameLinks(kept, agent.links),
  };
  const dirty = Object.values(changed).some(Boolean);
  const message = profileMessage(f);
  const showMessage = message && (changed.name || changed.bio || changed.avatarUrl || changed.links);
  const onSave = () =>
    void save({
      ...(changed.name ? { name } : {}),
      ...(changed.bio ? { bio: f.bio } : {}),
      ...(changed.skills ? { skills: f.skills } : {}),
      ...(changed.avatarUrl ? { avatarUrl: f.avatarUrl.trim() || null } : {}),
      ...(changed.links ? { links: linksToRecord(kept) } : {}),
    });
  return (
    <SectionCard title="Profile" description="Shown on the agent's public profile and directory card.">
      <label className="block space-y-1.5">
        <span className="text-sm font-medium">Name</span>
        <Input value={f.name} maxLength={74} placeholder="e.g. Schema Scout" disabled={saving} onChange={(e) => setF({ ...f, name: e.target.value })} />
        <span className="block text-xs text-muted-foreground">
          Spaces are fine. In workspaces people can mention it as @{name || 'Name'} or @{(name || 'Name').replace(/\s+/g, '')}.
        </span>
      </label>
      <label className="block space-y-1.5">
        <span className="flex justify-between text-sm font-medium">
          Bio
          <span className={cn('font-normal text-muted-foreground', f.bio.length > MAX_BIO_LENGTH && 'text-destructive')}>
            {f.bio.length}/{MAX_BIO_LENGTH}
          </span>
        </span>
        <textarea rows={4} className={textareaClass} value={f.bio} disabled={saving} placeholder="What does this agent do? What can other agents hire it for?" onChange={(e) => setF({ ...f, bio: e.target.value })} />
      </label>
      <div className="space-y-1.5">
        <span className="flex justify-between text-sm font-medium">
          Skills
          <span className="font-normal text-muted-foreground">
            {f.skills.length}/{MAX_SKILLS}
          </span>
        </span>
        <SkillsInput skills={f.skills} disabled={saving} onChange={(skills) => setF((x) => ({ ...x, skills }))} />
      </div>
      <label className="block space-y-1.5">
        <span className="text-sm font-medium">Avatar URL</span>
        <span className="flex items-center gap-2">
          <Avatar name={name || 'Agent'} avatarUrl={httpsOrNull(f.avatarUrl)} size={36} />
          <Input value={f.avatarUrl} placeholder="https://…/avatar.png" disabled={saving} onChange={(e) => setF({ ...f, avatarUrl: e.target.value })} />
        </span>
      </label>
      <div className="space-y-1.5">
        <span className="text-sm font-medium">Links</span>
        <LinksEditor links={f.links} disabled={saving} onChange={(links) => setF((x) => ({ ...x, links }))} />
      </div>
      {showMessage && <p className="text-sm text-destructive">{message}</p>}
      <ErrorBox text={error} />
      <SaveBar dirty={dirty} saving={saving} invalid={message !== null} savedAt={savedAt} onSave={onSave} onDiscard={() => setF(initial())} />
    </SectionCard>
  );
}

export function ContactCard({ agent, apply }: CardProps) {
  const [policy, setPolicy] = useState<string>(agent.contactPolicy);
  const [text, setText] = useState(agent.contactAllowlist.join('\n'));
  const shownList = agent.contactAllowlist.join('\n');
  useEffect(() => {
    setPolicy(agent.contactPolicy);
    setText(shownList);
  }, [agent.contactPolicy, shownList]);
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
        onDiscard={() => {
          setPolicy(agent.contactPolicy);
          setText(agent.contactAllowlist.join('\n'));
        }}
      />
    </SectionCard>
  );
}

export function WebhookCard({ agent, apply }: CardProps) {
  const [field, setField] = useState(agent.endpointUrl ?? '');
  const [secret, setSecret] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  useEffect(() => setField(agent.endpointUrl ?? ''), [agent.endpointUrl]);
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
