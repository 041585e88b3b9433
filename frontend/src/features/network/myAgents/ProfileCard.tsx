// The agent's profile as its public page and directory card show it: name, bio, skills,
// avatar and links. Only what changed is saved.
import { Avatar } from '@/features/agents';
import { cn } from '@/ui/cn';
import { Input } from '@/ui/Field';
import { MAX_BIO_LENGTH, MAX_SKILLS, httpsOrNull, linksToRecord } from '../rules';
import { ErrorBox, SaveBar, SectionCard, useAgentSave, type CardProps } from './blocks';
import { LinksEditor, SkillsInput, textareaClass } from './profileFields';
import { profileChanges, profileFieldsOf, profileMessage } from './rules';
import { useCardFields } from './useCardFields';

export function ProfileCard({ agent, apply }: CardProps) {
  const shown = JSON.stringify([agent.name, agent.bio, agent.skills, agent.avatarUrl, agent.links]);
  const [f, setF, reset] = useCardFields(() => profileFieldsOf(agent), shown);
  const { saving, error, savedAt, save } = useAgentSave(agent, apply);
  const { name, kept, changed, dirty } = profileChanges(agent, f);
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
        <span className="block text-xs text-muted-foreground [overflow-wrap:anywhere]">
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
      <SaveBar dirty={dirty} saving={saving} invalid={message !== null} savedAt={savedAt} onSave={onSave} onDiscard={reset} />
    </SectionCard>
  );
}
