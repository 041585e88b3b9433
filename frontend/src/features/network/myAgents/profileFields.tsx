// The profile card's own inputs: the skills as chips (typed, pasted as a list, removed
// with Backspace) and the list of labelled links.
import { useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { X } from 'lucide-react';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { Input } from '@/ui/Field';
import { MAX_LINKS, MAX_SKILLS, isHttpsUrl, normalizeSkill, type AgentLink } from '../rules';
import { MAX_LINK_LABEL } from './rules';

export const textareaClass =
  'w-full rounded-md border border-input bg-background px-3 py-2 text-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50';

export function SkillsInput({ skills, onChange, disabled }: { skills: string[]; onChange: (skills: string[]) => void; disabled: boolean }) {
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

export function LinksEditor({ links, onChange, disabled }: { links: AgentLink[]; onChange: (links: AgentLink[]) => void; disabled: boolean }) {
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
