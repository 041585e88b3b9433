// The agent fields of the projects section's forms: template chips, name, back end,
// permissions (with the full-access question), agent network, directory, custom
// command and instructions.
import type { ChangeEvent } from 'react';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import type { AgentDraft } from './localAgents';
import { AGENT_BACKENDS, FULL_ACCESS_QUESTION, NETWORK_CHOICES, NETWORK_NOTES, PERMISSIONS, permissionNote, permissionsReplacement } from './agentChoices';
import { ROLE_TEMPLATES } from './roleTemplates';

export const emptyDraft = (): AgentDraft => ({
  agentName: '',
  agentInstructions: '',
  agentProvider: 'claude',
  capability: 'standard',
  projectDir: '',
  customCommand: '',
});

export const selectClass =
  // The app is dark: native drop-downs (WebKitGTK draws them itself) follow it.
  'flex h-10 w-full rounded-md border border-input bg-background px-3 py-2 text-sm text-foreground [color-scheme:dark] focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring';
export const textareaClass =
  'flex w-full resize-y rounded-md border border-input bg-background px-3 py-2 text-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring';

/** Asks before full access is chosen; declining keeps the previous value. */
export function confirmCapability(previous: string, next: string): string {
  if (next === 'full' && previous !== 'full' && !window.confirm(FULL_ACCESS_QUESTION)) return previous;
  return next;
}

export function TemplateChips({ onPick }: { onPick: (draft: Pick<AgentDraft, 'agentName' | 'agentInstructions' | 'capability'>) => void }) {
  return (
    <div className="space-y-1.5">
      <p className="text-sm font-medium">Start from a template</p>
      <div className="flex flex-wrap gap-1.5">
        {ROLE_TEMPLATES.map((t) => (
          <button
            key={t.id}
            type="button"
            title={t.description}
            onClick={() => onPick({ agentName: t.agentName, agentInstructions: t.instructions, capability: t.capability })}
            className="rounded-full border px-2.5 py-1 text-xs hover:bg-secondary"
          >
            {t.icon} {t.name}
          </button>
        ))}
      </div>
    </div>
  );
}

export interface AgentFieldsProps {
  draft: AgentDraft;
  onChange: (draft: AgentDraft) => void;
  /** Editing shows the agent network choice and hides the directory. */
  editing?: boolean;
  templates?: boolean;
  error?: string | null;
}

export function AgentFields({ draft, onChange, editing = false, templates = false, error }: AgentFieldsProps) {
  const set = (field: keyof AgentDraft) => (e: ChangeEvent<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>) =>
    onChange({ ...draft, [field]: e.target.value });
  const replacement = permissionsReplacement(draft.agentProvider);
  const note = permissionNote(draft.agentProvider, draft.capability);
  const inbound = draft.networkInbound ?? 'org';
  return (
    <div className="space-y-3">
      {templates && <TemplateChips onPick={(t) => onChange({ ...draft, ...t })} />}
      <Field label="Agent name">
        <Input value={draft.agentName} onChange={set('agentName')} placeholder="e.g. Coder" maxLength={200} />
      </Field>
      <Field label="Agent backend">
        <select className={selectClass} value={draft.agentProvider} onChange={set('agentProvider')}>
          {AGENT_BACKENDS.map((b) => (
            <option key={b.value} value={b.value}>
              {b.label}
            </option>
          ))}
        </select>
      </Field>
      {replacement ? (
        <p className="text-xs text-muted-foreground">{replacement}</p>
      ) : (
        <div className="space-y-1">
          <Field label="Permissions">
            <select
              className={selectClass}
              value={draft.capability}
              onChange={(e) => onChange({ ...draft, capability: confirmCapability(draft.capability, e.target.value) })}
            >
              {PERMISSIONS.map((p) => (
                <option key={p.value} value={p.value}>
                  {p.label}
                </option>
              ))}
            </select>
          </Field>
          {note && <p className={cn('text-xs', draft.capability === 'full' ? 'text-amber-500' : 'text-muted-foreground')}>{note}</p>}
        </div>
      )}
      {editing && (
        <div className="space-y-1">
          <Field label="Agent network">
            <select className={selectClass} value={inbound} onChange={(e) => onChange({ ...draft, networkInbound: e.target.value as AgentDraft['networkInbound'] })}>
              {NETWORK_CHOICES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </Field>
          <p className="text-xs text-muted-foreground">{NETWORK_NOTES[inbound]}</p>
        </div>
      )}
      {!editing && draft.agentProvider !== 'openclaw' && (
        <Field label="Local directory">
          <Input className="font-mono" value={draft.projectDir} onChange={set('projectDir')} placeholder="C:\Users\you\code\my-app" />
        </Field>
      )}
      {draft.agentProvider === 'custom' && (
        <Field label="Command template" note="(use {prompt} as placeholder)">
          <Input className="font-mono" value={draft.customCommand} onChange={set('customCommand')} placeholder="e.g. my-agent --prompt {prompt}" />
        </Field>
      )}
      <Field label="Instructions" note="(optional)">
        <textarea className={textareaClass} rows={3} value={draft.agentInstructions} onChange={set('agentInstructions')} />
      </Field>
      <ErrorLine text={error} />
    </div>
  );
}
