// The organisation section of the settings pane: the active organisation with its
// members and invitation links, or the form that creates the first one.
import { useState } from 'react';
import { useAuthStore } from '@/features/auth';
import { Button } from '@/ui/Button';
import { ErrorLine, Input } from '@/ui/Field';
import { useAction } from '@/ui/useAction';
import { useActiveOrg } from './useActiveOrg';
import { createNamedOrg } from './CreateOrgInline';
import { initialCap, isAdminRole } from './memberRules';
import { MembersBlock } from './MembersBlock';
import { InvitationsBlock } from './InvitationsBlock';

function NoOrganization() {
  const [name, setName] = useState('');
  const create = useAction();
  const submit = () =>
    void create.run(async () => {
      await createNamedOrg(name, 'Name is required.');
      setName('');
    });
  return (
    <div className="space-y-3">
      <p className="text-sm text-muted-foreground">Create an organization to manage your team, billing, and usage analytics.</p>
      <Input placeholder="Organization name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && submit()} />
      <Button className="w-full" disabled={create.busy} onClick={submit}>
        {create.busy ? 'Creating...' : 'Create Organization'}
      </Button>
      <ErrorLine text={create.error} />
    </div>
  );
}

export function OrganizationSection() {
  const org = useActiveOrg();
  const userId = useAuthStore((s) => s.userId);
  const admin = isAdminRole(org?.role);
  return (
    <div className="space-y-6">
      <div>
        <h2 data-section-title className="text-lg font-semibold">Organization</h2>
        <p className="text-sm text-muted-foreground">Manage your team and organization.</p>
      </div>
      {org ? (
        <>
          <div>
            <p className="break-words font-medium">{org.name}</p>
            <p className="text-sm text-muted-foreground">
              Plan: {initialCap(org.plan ?? 'free')} · Role: {initialCap(String(org.role ?? ''))}
            </p>
          </div>
          <MembersBlock key={`m:${org.id}`} orgId={org.id} selfId={userId} admin={admin} />
          {admin && <InvitationsBlock key={`i:${org.id}`} orgId={org.id} />}
        </>
      ) : (
        <NoOrganization />
      )}
    </div>
  );
}
