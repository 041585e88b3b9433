// A small stand-alone form that creates the user's first organisation, shown where a
// screen needs one and there is none.
import { useState } from 'react';
import { currentSession } from '@/lib/http';
import { Button } from '@/ui/Button';
import { ErrorLine, Input } from '@/ui/Field';
import { useAction } from '@/ui/useAction';
import { useOrgStore } from './orgStore';

/** Creates an organisation by name; the store's reload makes it active when none was. */
export async function createNamedOrg(typed: string, emptyText: string): Promise<void> {
  const name = typed.trim();
  if (!name) throw new Error(emptyText);
  if (!currentSession()) throw new Error('Not authenticated.');
  try {
    await useOrgStore.getState().createOrg(name);
  } catch (e) {
    throw new Error(e instanceof Error && e.message ? e.message : 'Failed to create organization.');
  }
}

export function CreateOrgInline({ message = 'Create an organization to get started.' }: { message?: string }) {
  const [name, setName] = useState('');
  const create = useAction();
  const submit = () =>
    void create.run(async () => {
      await createNamedOrg(name, 'Organization name is required.');
      setName('');
    });
  return (
    <div className="mx-auto flex max-w-sm flex-col items-center gap-3 py-12 text-center">
      <div className="text-4xl" aria-hidden>
        🏢
      </div>
      <p className="text-sm text-muted-foreground">{message}</p>
      <Input placeholder="Organization name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && submit()} />
      <Button className="w-full" disabled={create.busy} onClick={submit}>
        {create.busy ? 'Creating…' : 'Create Organization'}
      </Button>
      <ErrorLine text={create.error} />
    </div>
  );
}
