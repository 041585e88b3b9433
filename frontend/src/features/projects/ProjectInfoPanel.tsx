// The project info panel: name and description (renamed by an admin), the id, the agents
// online, the headless agent command and the members.
import { useState, type ComponentType } from 'react';
import { X } from 'lucide-react';
import { useContactsStore, type Contact, type OnlineAgent } from './contactsStore';
import { Button } from '@/ui/Button';
import { Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { copyText } from '@/ui/copyText';
import { renameProject } from './projectMembers';
import { useFleetingText } from '@/ui/useFleetingText';
import { ResultText } from './InviteBar';
import { useAddMember } from './useAddMember';
import { useProjectMembers } from './useProjectMembers';
import { initialOf } from '@/lib/initial';

interface PanelProps {
  projectId: string;
  onClose: () => void;
  onRemoveAgent: (agent: OnlineAgent) => void;
  isHosted: (agent: OnlineAgent) => boolean;
  narrow: boolean;
  /** The headless agent command, when the chat window has it (it loads on first use). */
  HeadlessAgentCommand?: ComponentType<{ projectId: string }>;
}

export function ProjectInfoPanel({ projectId, onClose, onRemoveAgent, isHosted, narrow, HeadlessAgentCommand: Headless }: PanelProps) {
  const contact = useContactsStore((s) => s.contacts[projectId]);
  const admin = contact?.role === 'admin';
  const [headlessOpen, setHeadlessOpen] = useState(false);

  return (
    <aside
      aria-label="Project info"
      className={cn('flex shrink-0 flex-col gap-5 overflow-y-auto border-l bg-card p-4 text-sm', narrow ? 'absolute inset-0 z-20 w-full' : 'w-80')}
    >
      <div className="flex items-center justify-between">
        <h3 className="font-semibold">Project info</h3>
        <button type="button" aria-label="Close" onClick={onClose}>
          <X className="h-4 w-4" />
        </button>
      </div>
      {/* An editor left open would rename the newly shown project with the previous one's name. */}
      <NameSection key={projectId} projectId={projectId} contact={contact} admin={admin} />
      <IdSection projectId={projectId} />
      <AgentsSection agents={contact?.onlineAgents ?? []} isHosted={isHosted} onRemove={onRemoveAgent} />
      {admin && Headless && (
        <section>
          <button type="button" className="text-xs font-semibold" aria-expanded={headlessOpen} onClick={() => setHeadlessOpen((o) => !o)}>
            Connect Headless Agent
          </button>
          {headlessOpen && <Headless projectId={projectId} />}
        </section>
      )}
      <MembersSection projectId={projectId} ownerId={contact?.ownerId ?? null} admin={admin} />
      <p className="text-xs text-muted-foreground">
        <strong>Tip:</strong>
        {' Use '}
        <code>@AgentName</code>
        {' to direct a message to a specific agent.'}
      </p>
    </aside>
  );
}

interface Editing {
  name: string;
  description: string;
  error: string | null;
  busy: boolean;
}

function NameSection({ projectId, contact, admin }: { projectId: string; contact: Contact | undefined; admin: boolean }) {
  const [editing, setEditing] = useState<Editing | null>(null);

  const save = async () => {
    if (!editing || editing.busy) return;
    setEditing({ ...editing, busy: true, error: null });
    const error = await renameProject(projectId, editing.name, editing.description);
    setEditing(error ? { ...editing, busy: false, error } : null);
  };

  if (!editing) {
    return (
      <section className="space-y-2">
        <div className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-base font-semibold">{contact?.name}</span>
          {admin && (
            <Button size="sm" variant="ghost" title="Rename project" onClick={() => setEditing({ name: contact?.name ?? '', description: contact?.description ?? '', error: null, busy: false })}>
              Edit
            </Button>
          )}
        </div>
        {contact?.description && <p className="break-words text-muted-foreground">{contact.description}</p>}
      </section>
    );
  }
  return (
    <section className="space-y-2">
      <div className="space-y-2">
        <Input
          autoFocus
          aria-label="Project name"
          placeholder="Project name"
          value={editing.name}
          onChange={(e) => setEditing({ ...editing, name: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
            if (e.key === 'Escape') setEditing(null);
          }}
        />
        <Input aria-label="Description (optional)" placeholder="Description (optional)" value={editing.description} onChange={(e) => setEditing({ ...editing, description: e.target.value })} />
        {editing.error && <p className="text-xs text-destructive">{editing.error}</p>}
        <div className="flex justify-end gap-2">
          <Button size="sm" variant="outline" onClick={() => setEditing(null)}>
            Cancel
          </Button>
          <Button size="sm" disabled={editing.busy || !editing.name.trim()} onClick={() => void save()}>
            {editing.busy ? 'Saving...' : 'Save'}
          </Button>
        </div>
      </div>
    </section>
  );
}

function IdSection({ projectId }: { projectId: string }) {
  const [copied, showCopied] = useFleetingText(2000);
  return (
    <section className="space-y-1">
      <h4 className="text-xs font-semibold text-muted-foreground">Project ID</h4>
      <div className="flex items-center gap-2">
        <code className="min-w-0 flex-1 select-all break-all rounded bg-secondary px-2 py-1 text-xs">{projectId}</code>
        <Button
          size="sm"
          variant="outline"
          onClick={() => {
            void copyText(projectId).then(() => showCopied('Copied!'), () => undefined);
          }}
        >
          {copied ?? 'Copy'}
        </Button>
      </div>
    </section>
  );
}

function AgentsSection({ agents, isHosted, onRemove }: { agents: readonly OnlineAgent[]; isHosted: (agent: OnlineAgent) => boolean; onRemove: (agent: OnlineAgent) => void }) {
  return (
    <section className="space-y-2">
      <h4 className="text-xs font-semibold text-muted-foreground">{`Agents (${agents.length} online)`}</h4>
      {agents.length === 0 ? (
        <p className="text-muted-foreground">No agents online. Register this project on a desktop machine to run an agent.</p>
      ) : (
        <ul className="space-y-2">
          {agents.map((a, i) => (
            <li key={`${a.connectionId}:${a.agentName}:${i}`} className="rounded-md border p-2">
              <div className="flex items-center gap-2">
                <span className="h-2 w-2 rounded-full bg-emerald-500" />
                <span className="min-w-0 flex-1 truncate font-medium">{a.agentName}</span>
                {isHosted(a) && (
                  <Button size="sm" variant="ghost" title="Remove this agent (hosted on this machine) from the project" onClick={() => onRemove(a)}>
                    Remove
                  </Button>
                )}
              </div>
              {a.machineName && <p className="text-xs text-muted-foreground">{`on ${a.machineName}`}</p>}
              {a.agentInstructions && <p className="mt-1 max-h-[200px] overflow-y-auto whitespace-pre-wrap break-words text-xs text-muted-foreground">{a.agentInstructions}</p>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function MembersSection({ projectId, ownerId, admin }: { projectId: string; ownerId: string | null; admin: boolean }) {
  const { members, loading } = useProjectMembers(projectId);
  const add = useAddMember(projectId);
  return (
    <section className="space-y-2">
      <h4 className="text-xs font-semibold text-muted-foreground">{members.length > 0 ? `Members (${members.length})` : 'Members'}</h4>
      {loading ? (
        <p className="text-muted-foreground">Loading...</p>
      ) : members.length === 0 ? (
        <p className="text-muted-foreground">No members loaded.</p>
      ) : (
        <ul aria-label="Members" className="space-y-1">
          {members.map((m) => (
            <li key={m.userId} className="flex items-center gap-2">
              <span className="flex h-6 w-6 items-center justify-center rounded-full bg-secondary text-xs">{initialOf(m.username)}</span>
              <span className="min-w-0 flex-1 truncate">{m.username}</span>
              <RoleBadge role={m.userId === ownerId ? 'creator' : m.role} />
            </li>
          ))}
        </ul>
      )}
      {admin && (
        <div className="flex flex-wrap items-center gap-2">
          <Input className="h-8 flex-1" placeholder="Add by username..." value={add.name} onChange={(e) => add.setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void add.add()} />
          <Button size="sm" disabled={add.busy || !add.name.trim()} onClick={() => void add.add()}>
            {add.busy ? '...' : 'Add'}
          </Button>
          <ResultText result={add.result} />
        </div>
      )}
    </section>
  );
}

function RoleBadge({ role }: { role: string }) {
  return (
    <span className={cn('rounded px-1.5 text-[10px]', role === 'creator' ? 'bg-emerald-500/20 text-emerald-400' : role === 'admin' ? 'bg-primary/20 text-primary' : 'bg-secondary')}>
      {role}
    </span>
  );
}
