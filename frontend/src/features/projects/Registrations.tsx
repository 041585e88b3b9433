// A project card's local agents on this machine: their rows with badges, editing,
// linking a restored one to a directory, removing, and registering another.
import { useState } from 'react';
import { useRegistrationsStore, type LocalProject } from './registrationsStore';
import { Button } from '@/ui/Button';
import { ErrorLine, Input } from '@/ui/Field';
import { AgentFields, emptyDraft } from './AgentFields';
import { backendLabel } from './agentChoices';
import { buildRegistration, linkRestored, registerLocalAgent, removeRegistration, saveEditedRegistration, type AgentDraft } from './localAgents';
import { cleanAgentName, editCheck, isAgentNameTaken, registerCheck } from './projectRules';
import { useSettingsStore } from '@/features/settings';
import type { Contact } from './contactsStore';
import { useAction } from '@/ui/useAction';

const EMPTY: LocalProject[] = [];

export type Notice = { kind: 'error' | 'warning'; text: string } | null;

export function NoticeLine({ notice }: { notice: Notice }) {
  if (!notice) return null;
  if (notice.kind === 'error') return <ErrorLine text={notice.text} />;
  return (
    <p role="status" className="text-sm text-amber-500">
      {notice.text}
    </p>
  );
}

function useTaken(contact: Contact, except?: string) {
  const regs = useRegistrationsStore((s) => s.projects);
  return (name: string) =>
    isAgentNameTaken(
      name,
      regs.filter((r) => r.projectId === contact.id && r.agentName !== except).map((r) => r.agentName),
      contact.onlineAgents.map((a) => a.agentName).filter((n) => n.toLowerCase() !== except?.toLowerCase()),
    );
}

function Badge({ children }: { children: string }) {
  return <span className="rounded bg-secondary px-1.5 py-0.5 text-[11px]">{children}</span>;
}

function RegistrationRow({ reg, contact, onNotice }: { reg: LocalProject; contact: Contact; onNotice: (n: Notice) => void }) {
  const machineName = useSettingsStore((s) => s.settings.machineName);
  const [editing, setEditing] = useState<AgentDraft | null>(null);
  const action = useAction();
  const { busy, error, setError } = action;
  const [dir, setDir] = useState('');
  const taken = useTaken(contact, reg.agentName);
  const restored = reg.projectDir === '' && reg.agentProvider !== 'openclaw';

  const save = async () => {
    if (!editing) return;
    const check = editCheck(editing.agentName, reg.agentName, taken);
    if (check.kind !== 'ok') {
      if (check.kind === 'error') setError(check.text);
      return;
    }
    const edited = { ...buildRegistration({ id: reg.projectId, name: reg.name, ablyChannelName: reg.ablyChannelName }, { ...editing, agentName: check.name, projectDir: reg.projectDir }) };
    if (reg.currentSessionId && check.name === reg.agentName) edited.currentSessionId = reg.currentSessionId;
    await action.run(async () => {
      const r = await saveEditedRegistration(reg, edited);
      if (r.kind === 'refused') return setError(r.message);
      onNotice(r.warning ? { kind: 'warning', text: r.warning } : null);
      setEditing(null);
    });
  };

  const link = () =>
    action.run(async () => {
      const r = await linkRestored(reg, dir);
      onNotice(r.error ? { kind: 'error', text: r.error } : r.warning ? { kind: 'warning', text: r.warning } : null);
    });

  if (editing) {
    return (
      <li className="space-y-2 rounded-md border p-3">
        <AgentFields draft={editing} onChange={setEditing} editing error={error} />
        <div className="flex gap-2">
          <Button size="sm" disabled={busy} onClick={() => void save()}>
            {busy ? 'Saving...' : 'Save'}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setEditing(null)}>
            Cancel
          </Button>
        </div>
      </li>
    );
  }

  const capabilityBadge =
    reg.agentProvider === 'custom' || reg.agentProvider === 'openclaw' ? null : reg.capability === 'full' ? '⚠ full access' : `🔒 ${reg.capability === 'readonly' ? 'read-only' : 'standard'}`;
  const inbound = reg.networkInbound ?? 'org';
  return (
    <li className="space-y-1.5 rounded-md bg-secondary/40 p-2 text-xs" data-testid="registration-row">
      <div className="flex flex-wrap items-center gap-1.5">
        <span className="font-medium">Agent: {reg.agentName || machineName || 'Agent'}</span>
        {reg.agentProvider !== 'claude' && <Badge>{backendLabel(reg.agentProvider)}</Badge>}
        {capabilityBadge && <Badge>{capabilityBadge}</Badge>}
        {inbound !== 'off' && <Badge>{`network: ${inbound === 'open' ? 'any agent' : 'org'}`}</Badge>}
      </div>
      {restored ? (
        <div className="space-y-1">
          <p className="text-amber-500">restored from cloud — needs local directory</p>
          <div className="flex gap-2">
            <Input aria-label="Local directory" className="h-8 font-mono text-xs" value={dir} onChange={(e) => setDir(e.target.value)} />
            <Button size="sm" className="h-8" disabled={busy || dir.trim() === ''} onClick={() => void link()}>
              Link
            </Button>
            <Button size="sm" variant="ghost" className="h-8" onClick={() => void removeRegistration(reg)}>
              Remove
            </Button>
          </div>
        </div>
      ) : (
        <div className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate font-mono text-muted-foreground">{reg.agentProvider === 'openclaw' ? 'local gateway' : reg.projectDir}</span>
          <Button
            size="sm"
            variant="ghost"
            className="h-7 px-2 text-xs"
            onClick={() =>
              setEditing({
                agentName: reg.agentName,
                agentInstructions: reg.agentInstructions,
                agentProvider: reg.agentProvider,
                capability: reg.capability,
                projectDir: reg.projectDir,
                customCommand: reg.customCommand ?? '',
                networkInbound: reg.networkInbound ?? 'org',
              })
            }
          >
            Edit
          </Button>
          <Button size="sm" variant="ghost" className="h-7 px-2 text-xs" onClick={() => void removeRegistration(reg)}>
            Unlink
          </Button>
        </div>
      )}
    </li>
  );
}

function RegisterForm({ contact, hasRegistrations, onDone, onNotice }: { contact: Contact; hasRegistrations: boolean; onDone: () => void; onNotice: (n: Notice) => void }) {
  const [draft, setDraft] = useState<AgentDraft>(emptyDraft);
  const action = useAction();
  const { busy, error, setError } = action;
  const taken = useTaken(contact);
  const needsDir = draft.agentProvider !== 'openclaw';
  const submit = async () => {
    const check = registerCheck(draft.agentName, draft.agentProvider, draft.projectDir, taken);
    if (check.kind === 'ignore') return;
    if (check.kind === 'error') {
      setError(check.text);
      return;
    }
    await action.run(async () => {
      const r = await registerLocalAgent(buildRegistration(contact, { ...draft, agentName: check.name }));
      if (r.kind === 'refused') return setError(r.message);
      onNotice(r.warning ? { kind: 'warning', text: r.warning } : null);
      setDraft(emptyDraft());
      onDone();
    });
  };
  return (
    <div className="space-y-2 rounded-md border p-3">
      <h4 className="text-sm font-semibold">{hasRegistrations ? 'Add another agent' : 'Register agent'}</h4>
      <AgentFields draft={draft} onChange={setDraft} templates error={error} />
      <div className="flex gap-2">
        <Button size="sm" disabled={busy || cleanAgentName(draft.agentName) === '' || (needsDir && draft.projectDir.trim() === '')} onClick={() => void submit()}>
          {busy ? 'Linking...' : 'Link'}
        </Button>
        <Button size="sm" variant="ghost" onClick={onDone}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

export function Registrations({ contact }: { contact: Contact }) {
  const all = useRegistrationsStore((s) => s.projects);
  const regs = all.filter((r) => r.projectId === contact.id);
  const [formOpen, setFormOpen] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const list = regs.length ? regs : EMPTY;
  return (
    <div className="space-y-2">
      {list.length > 0 && (
        <ul className="space-y-1.5">
          {list.map((r) => (
            <RegistrationRow key={r.agentName} reg={r} contact={contact} onNotice={setNotice} />
          ))}
        </ul>
      )}
      {formOpen ? (
        <RegisterForm contact={contact} hasRegistrations={list.length > 0} onDone={() => setFormOpen(false)} onNotice={setNotice} />
      ) : (
        <button type="button" onClick={() => setFormOpen(true)} className="text-xs text-primary hover:underline">
          {list.length > 0 ? 'Add another agent' : '+ Register agent on this machine'}
        </button>
      )}
      <NoticeLine notice={notice} />
    </div>
  );
}
