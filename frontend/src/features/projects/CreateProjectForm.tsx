// The projects section's "Create new project" form; on the desktop it links a local agent too.
import { useState } from 'react';
import { currentSession } from '@/lib/http';
import { useOrgStore } from '@/features/orgs';
import { isDesktop } from '@/platform/host';
import { Button } from '@/ui/Button';
import { Field, Input } from '@/ui/Field';
import { AgentFields, emptyDraft, textareaClass } from './AgentFields';
import { buildRegistration, registerLocalAgent, type AgentDraft } from './localAgents';
import { cleanAgentName, createFormError } from './projectRules';
import { createProject } from './projectsApi';
import { NoticeLine, type Notice } from './Registrations';
import { OrgSelect } from './OrgSelect';
import { useAction } from '@/ui/useAction';

export function CreateProjectForm({ onClose, onNotice }: { onClose: () => void; onNotice: (n: Notice) => void }) {
  const orgs = useOrgStore((s) => s.orgs);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [orgId, setOrgId] = useState<string>(() => useOrgStore.getState().activeOrgId ?? '');
  const [draft, setDraft] = useState<AgentDraft>(emptyDraft);
  const creating = useAction();
  const busy = creating.busy;
  const [notice, setNotice] = useState<Notice>(null);

  const submit = () => {
    const error = createFormError({ projectName: name, desktop: isDesktop, agentName: draft.agentName, provider: draft.agentProvider, projectDir: draft.projectDir, signedIn: !!currentSession() });
    if (error) return setNotice({ kind: 'error', text: error });
    return creating.run(async () => {
      setNotice(null);
      const created = await createProject({ name, description, orgId: orgId || null });
      if (!created.ok) return setNotice({ kind: 'error', text: created.text });
      let after: Notice = null;
      if (isDesktop && (draft.projectDir.trim() !== '' || draft.agentProvider === 'openclaw')) {
        const r = await registerLocalAgent(buildRegistration(created.value, { ...draft, agentName: cleanAgentName(draft.agentName) }));
        if (r.kind === 'refused') {
          after = { kind: 'error', text: `Project created, but the agent could not be registered: ${r.message} Register it from the project card when ready.` };
        } else if (r.warning) {
          after = { kind: 'warning', text: `Project created. ${r.warning}` };
        }
      }
      onNotice(after);
      onClose();
    });
  };

  return (
    <div className="space-y-3 rounded-lg border p-4">
      <h3 className="font-semibold">Create new project</h3>
      <Field label="Project name">
        <Input value={name} onChange={(e) => setName(e.target.value)} maxLength={200} />
      </Field>
      {orgs.length > 0 && (
        <OrgSelect orgs={orgs} value={orgId} onChange={setOrgId} />
      )}
      <Field label="Description" note="(optional)">
        <textarea className={textareaClass} rows={2} value={description} onChange={(e) => setDescription(e.target.value)} />
      </Field>
      {isDesktop && <AgentFields draft={draft} onChange={setDraft} templates />}
      <NoticeLine notice={notice} />
      <div className="flex gap-2">
        <Button disabled={busy} onClick={() => void submit()}>
          {busy ? 'Creating...' : isDesktop ? 'Create & Link' : 'Create'}
        </Button>
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
