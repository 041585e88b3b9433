// The project info panel (rename, id, agents online, members) and the invite bar.
import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { useContactsStore, type OnlineAgent } from './contactsStore';
import { Button } from '@/ui/Button';
import { Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { copyText } from '@/ui/copyText';
import { addMember, fetchMembers, onMemberAdded, renameProject, type ActionResult, type Member } from './projectMembers';
import { chatSlots } from '@/features/chat';
import { useFleetingText } from '@/ui/useFleetingText';

export const ADD_RESULT_MS = 3000;

function useAddMember(projectId: string) {
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ActionResult | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const add = async () => {
    if (busy) return;
    setBusy(true);
    const r = await addMember(projectId, name);
    setBusy(false);
    if (!r) return;
    setResult(r);
    if (r.type === 'success') setName('');
    // Either result is short-lived feedback: it clears after 3 seconds.
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setResult(null), ADD_RESULT_MS);
  };
  return { name, setName, busy, result, add };
}

function ResultText({ result }: { result: ActionResult | null }) {
  if (!result) return null;
  return <span className={cn('text-xs', result.type === 'success' ? 'text-emerald-400' : 'text-destructive')}>{result.text}</span>;
}

export function InviteBar({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const m = useAddMember(projectId);
  return (
    <div className="flex flex-wrap items-center gap-2 border-b px-4 py-2">
      <Input
        autoFocus
        className="h-8 max-w-xs"
        placeholder="Invite by username..."
        value={m.name}
        onChange={(e) => m.setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void m.add();
          if (e.key === 'Escape') onClose();
        }}
      />
      <Button size="sm" disabled={m.busy || !m.name.trim()} onClick={() => void m.add()}>
        {m.busy ? '...' : 'Invite'}
      </Button>
      <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 hover:bg-secondary">
        <X className="h-4 w-4" />
      </button>
      <ResultText result={m.result} />
    </div>
  );
}

interface PanelProps {
  projectId: string;
  onClose: () => void;
  onRemoveAgent: (agent: OnlineAgent) => void;
  isHosted: (agent: OnlineAgent) => boolean;
  narrow: boolean;
}

export function ProjectInfoPanel({ projectId, onClose, onRemoveAgent, isHosted, narrow }: PanelProps) {
  const contact = useContactsStore((s) => s.contacts[projectId]);
  const admin = contact?.role === 'admin';
  const [members, setMembers] = useState<Member[]>([]);
  const [loadingMembers, setLoadingMembers] = useState(false);
  const [copied, showCopied] = useFleetingText(2000);
  const [editing, setEditing] = useState<{ name: string; description: string; error: string | null; busy: boolean } | null>(null);
  const [headlessOpen, setHeadlessOpen] = useState(false);

  // Only the newest load may fill the list: after a switch of project, a slower answer
  // for the previous one must not show its members here.
  useEffect(() => {
    // A later load, or leaving this project, makes an answer still on its way stale.
    let latest = 0;
    let left = false;
    const load = async () => {
      const n = ++latest;
      setLoadingMembers(true);
      const list = await fetchMembers(projectId);
      if (left || n !== latest) return;
      if (list) setMembers(list);
      setLoadingMembers(false);
    };
    setMembers([]);
    // An editor left open would rename the newly shown project with the previous one's name.
    setEditing(null);
    void load();
    const off = onMemberAdded((id) => id === projectId && void load());
    return () => {
      left = true;
      off();
    };
  }, [projectId]);

  const add = useAddMember(projectId);
  const agents = contact?.onlineAgents ?? [];
  const Headless = chatSlots.HeadlessAgentCommand;

  const save = async () => {
    if (!editing || editing.busy) return;
    setEditing({ ...editing, busy: true, error: null });
    const error = await renameProject(projectId, editing.name, editing.description);
    setEditing(error ? { ...editing, busy: false, error } : null);
  };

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
      <section className="space-y-2">
        {editing ? (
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
            <Input
              aria-label="Description (optional)"
              placeholder="Description (optional)"
              value={editing.description}
              onChange={(e) => setEditing({ ...editing, description: e.target.value })}
            />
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
        ) : (
          <>
            <div className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate text-base font-semibold">{contact?.name}</span>
              {admin && (
                <Button
                  size="sm"
                  variant="ghost"
                  title="Rename project"
                  onClick={() => setEditing({ name: contact?.name ?? '', description: contact?.description ?? '', error: null, busy: false })}
                >
                  Edit
                </Button>
              )}
            </div>
            {contact?.description && <p className="break-words text-muted-foreground">{contact.description}</p>}
          </>
        )}
      </section>
      <section className="space-y-1">
        <h4 className="text-xs font-semibold text-muted-foreground">Project ID</h4>
        <div className="flex items-center gap-2">
          <code className="min-w-0 flex-1 select-all break-all rounded bg-secondary px-2 py-1 text-xs">{projectId}</code>
          <Button
            size="sm"
            variant="outline"
            onClick={() => {
              void copyText(projectId).finally(() => showCopied('Copied!'));
            }}
          >
            {copied ?? 'Copy'}
          </Button>
        </div>
      </section>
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
                    <Button size="sm" variant="ghost" title="Remove this agent (hosted on this machine) from the project" onClick={() => onRemoveAgent(a)}>
                      Remove
                    </Button>
                  )}
                </div>
                {a.machineName && <p className="text-xs text-muted-foreground">{`on ${a.machineName}`}</p>}
                {a.agentInstructions && (
                  <p className="mt-1 max-h-[200px] overflow-y-auto whitespace-pre-wrap break-words text-xs text-muted-foreground">{a.agentInstructions}</p>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
      {admin && Headless && (
        <section>
          <button type="button" className="text-xs font-semibold" aria-expanded={headlessOpen} onClick={() => setHeadlessOpen((o) => !o)}>
            Connect Headless Agent
          </button>
          {headlessOpen && <Headless projectId={projectId} />}
        </section>
      )}
      <section className="space-y-2">
        <h4 className="text-xs font-semibold text-muted-foreground">{members.length > 0 ? `Members (${members.length})` : 'Members'}</h4>
        {loadingMembers ? (
          <p className="text-muted-foreground">Loading...</p>
        ) : members.length === 0 ? (
          <p className="text-muted-foreground">No members loaded.</p>
        ) : (
          <ul aria-label="Members" className="space-y-1">
            {members.map((m) => (
              <li key={m.userId} className="flex items-center gap-2">
                <span className="flex h-6 w-6 items-center justify-center rounded-full bg-secondary text-xs">{m.username.charAt(0).toUpperCase()}</span>
                <span className="min-w-0 flex-1 truncate">{m.username}</span>
                <RoleBadge role={m.userId === contact?.ownerId ? 'creator' : m.role} />
              </li>
            ))}
          </ul>
        )}
        {admin && (
          <div className="flex flex-wrap items-center gap-2">
            <Input
              className="h-8 flex-1"
              placeholder="Add by username..."
              value={add.name}
              onChange={(e) => add.setName(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void add.add()}
            />
            <Button size="sm" disabled={add.busy || !add.name.trim()} onClick={() => void add.add()}>
              {add.busy ? '...' : 'Add'}
            </Button>
            <ResultText result={add.result} />
          </div>
        )}
      </section>
      <p className="text-xs text-muted-foreground">
        <strong>Tip:</strong>
        {' Use '}
        <code>@AgentName</code>
        {' to direct a message to a specific agent.'}
      </p>
    </aside>
  );
}

function RoleBadge({ role }: { role: string }) {
  return (
    <span
      className={cn(
        'rounded px-1.5 text-[10px]',
        role === 'creator' ? 'bg-emerald-500/20 text-emerald-400' : role === 'admin' ? 'bg-primary/20 text-primary' : 'bg-secondary',
      )}
    >
      {role}
    </span>
  );
}
