// The sidebar's "New Project" dialog for users who already have projects.
import { useState } from 'react';
import { currentSession } from '@/lib/http';
import { useOrgStore } from '@/features/orgs';
import { Button } from '@/ui/Button';
import { Dialog } from '@/ui/dialog';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { OrgSelect } from './OrgSelect';
import { dialogError } from './projectRules';
import { createProject } from './projectsApi';
import { useAction } from '@/ui/useAction';

export function CreateProjectDialog({ onClose, onCreated }: { onClose: () => void; onCreated: (projectId: string, name?: string) => void }) {
  const orgs = useOrgStore((s) => s.orgs);
  // The shell mounts the dialog anew for every opening, so the fields start empty.
  const [orgId, setOrgId] = useState(() => useOrgStore.getState().activeOrgId ?? '');
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const creating = useAction();
  const { busy, error } = creating;

  const create = () => {
    const check = dialogError(name, !!currentSession());
    if (check) return creating.setError(check);
    return creating.run(async () => {
      const r = await createProject({ name, description, orgId: orgId || null });
      if (!r.ok) return creating.setError(r.text);
      onCreated(r.value.id, r.value.name);
    });
  };

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      maxWidth={480}
      title="Create a new project"
      description="A project is a shared workspace where humans and AI agents collaborate. You can connect an agent right after creating it."
    >
      <div className="space-y-3">
        {orgs.length > 1 && (
          <OrgSelect orgs={orgs} value={orgId} onChange={setOrgId} personal={false} />
        )}
        <Field label="Project name">
          <Input
            autoFocus
            value={name}
            maxLength={200}
            placeholder="e.g. Acme Website Redesign"
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !busy) void create();
            }}
          />
        </Field>
        <Field label="Description" note="(optional)">
          <Input value={description} placeholder="What's this project about?" onChange={(e) => setDescription(e.target.value)} />
        </Field>
        <ErrorLine text={error} />
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={busy || name.trim() === ''} onClick={() => void create()}>
            {busy ? 'Creating...' : 'Create project'}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
