// The onboarding create wizard: the project, and on the desktop its first local agent.
// The project is remembered once created, so a retry registers the agent alone and
// never creates a second project.
import { useState } from 'react';
import { ArrowLeft } from 'lucide-react';
import { currentSession } from '@/lib/http';
import { useOrgStore } from '@/features/orgs';
import { isDesktop } from '@/platform/host';
import { Button } from '@/ui/Button';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { selectClass, textareaClass } from '../AgentFields';
import { AGENT_BACKENDS } from '../agentChoices';
import type { Contact } from '../contactsStore';
import { buildRegistration, registerLocalAgent } from '../localAgents';
import { onboardingAgentName, wizardError } from '../projectRules';
import { createProject } from '../projectsApi';
import { isTemplateChosen, ROLE_TEMPLATES } from '../roleTemplates';
import { OrgSelect } from '../OrgSelect';

export interface HandOff {
  (project: { id: string; name: string }): void;
}

export function CreateWizard({ onBack, onDone }: { onBack: () => void; onDone: HandOff }) {
  const orgs = useOrgStore((s) => s.orgs);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [orgId, setOrgId] = useState(() => useOrgStore.getState().activeOrgId ?? '');
  const [agentName, setAgentName] = useState('');
  const [instructions, setInstructions] = useState('');
  const [capability, setCapability] = useState('standard');
  const [provider, setProvider] = useState('claude');
  const [dir, setDir] = useState('');
  const [command, setCommand] = useState('');
  const [project, setProject] = useState<Contact | null>(null);
  const [busy, setBusy] = useState<'creating' | 'registering' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const submit = async () => {
    const check = wizardError({ projectExists: !!project, projectName: name, desktop: isDesktop, agentName, provider, projectDir: dir, signedIn: !!currentSession() });
    if (check) {
      setError(check);
      return;
    }
    setError(null);
    let created = project;
    try {
      if (!created) {
        setBusy('creating');
        const r = await createProject({ name, description, orgId: orgId || null });
        if (!r.ok) {
          setError(r.text);
          return;
        }
        created = r.value;
        setProject(created);
      }
      if (isDesktop && (dir.trim() !== '' || provider === 'openclaw')) {
        setBusy('registering');
        const reg = buildRegistration(created, {
          agentName: onboardingAgentName(agentName),
          agentInstructions: instructions,
          agentProvider: provider,
          capability,
          projectDir: dir,
          customCommand: command,
        });
        const r = await registerLocalAgent(reg);
        if (r.kind === 'refused') {
          setError(`The project was created, but the agent could not be registered: ${r.message}`);
          return;
        }
        if (r.warning) {
          setNotice(r.warning);
          return;
        }
      }
      onDone({ id: created.id, name: created.name });
    } catch (e) {
      setError(`Network error: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setBusy(null);
    }
  };

  const locked = project !== null;
  const mainLabel =
    busy === 'creating' ? 'Creating...' : busy === 'registering' ? 'Registering agent...' : locked ? 'Retry agent registration' : isDesktop ? 'Create project & register agent' : 'Create project';

  return (
    <div className="mx-auto w-full max-w-xl space-y-4 p-6" data-testid="create-wizard">
      <button type="button" aria-label="Back" onClick={onBack} className="rounded p-1.5 hover:bg-secondary">
        <ArrowLeft className="h-4 w-4" />
      </button>
      <div>
        <h2 className="text-xl font-semibold">Create a project</h2>
        <p className="text-sm text-muted-foreground">A project is a shared workspace. Team members and AI agents join projects to collaborate in real time.</p>
      </div>
      <Field label="Project name">
        <Input autoFocus value={name} disabled={locked} onChange={(e) => setName(e.target.value)} placeholder="e.g. My App" maxLength={200} />
      </Field>
      <Field label="Description" note="(optional)">
        <Input value={description} disabled={locked} onChange={(e) => setDescription(e.target.value)} placeholder="What is this project about?" />
      </Field>
      {orgs.length > 0 && (
        <OrgSelect orgs={orgs} value={orgId} onChange={setOrgId} disabled={locked} />
      )}
      {isDesktop && (
        <>
          <div className="space-y-1.5">
            <p className="text-sm font-medium">Pick a role for your agent</p>
            <p className="text-xs text-muted-foreground">
              The role sets its personality and its permissions — a Reviewer can only read, a Coder can edit &amp; run commands in this project. You can change it
              later.
            </p>
            <div className="flex flex-wrap gap-1.5">
              {ROLE_TEMPLATES.map((t) => {
                const chosen = isTemplateChosen(t, { agentName, instructions, capability });
                return (
                  <button
                    key={t.id}
                    type="button"
                    title={t.description}
                    aria-pressed={chosen}
                    onClick={() => {
                      setAgentName(t.agentName);
                      setInstructions(t.instructions);
                      setCapability(t.capability);
                      setError(null);
                    }}
                    className={cn('rounded-full border px-2.5 py-1 text-xs hover:bg-secondary', chosen && 'border-primary bg-primary/10')}
                  >
                    {t.icon} {t.name}
                  </button>
                );
              })}
            </div>
          </div>
          <Field label="Agent name">
            <Input value={agentName} onChange={(e) => setAgentName(e.target.value)} placeholder="e.g. Coder (no spaces)" maxLength={200} />
          </Field>
          <Field label="Agent backend">
            <select className={selectClass} value={provider} onChange={(e) => setProvider(e.target.value)}>
              {AGENT_BACKENDS.map((b) => (
                <option key={b.value} value={b.value}>
                  {b.label}
                </option>
              ))}
            </select>
          </Field>
          {provider === 'openclaw' ? (
            <p className="text-xs text-muted-foreground">Auto-connects to your local OpenClaw gateway. Make sure it's running.</p>
          ) : (
            <Field label="Local project directory">
              <Input className="font-mono" value={dir} onChange={(e) => setDir(e.target.value)} placeholder="C:\Users\you\code\my-app" />
            </Field>
          )}
          {provider === 'custom' && (
            <Field label="Command template" note="(use {prompt} as placeholder)">
              <Input className="font-mono" value={command} onChange={(e) => setCommand(e.target.value)} placeholder="e.g. my-agent --prompt {prompt}" />
            </Field>
          )}
          <Field label="Agent instructions" note="(optional)">
            <textarea className={textareaClass} rows={4} value={instructions} onChange={(e) => setInstructions(e.target.value)} placeholder="System prompt prepended to every agent call..." />
          </Field>
        </>
      )}
      <ErrorLine text={error} />
      {notice && (
        <p role="status" className="text-sm text-amber-500">
          {notice}
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        {!notice && (
          <Button disabled={busy !== null} onClick={() => void submit()}>
            {mainLabel}
          </Button>
        )}
        {project && (
          <Button variant="outline" disabled={busy !== null} onClick={() => onDone({ id: project.id, name: project.name })}>
            {notice ? 'Continue to project' : 'Continue without an agent'}
          </Button>
        )}
      </div>
    </div>
  );
}
