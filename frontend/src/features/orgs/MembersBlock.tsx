// An organisation's members: the list with role chips, removal with a confirmation,
// and, for administrators, adding a member by user name.
import { useCallback, useEffect, useState } from 'react';
import { useLatestLoads } from '@/lib/latestLoads';
import { Button } from '@/ui/Button';
import { ConfirmDialog } from '@/ui/dialog';
import { ErrorLine, InlineField, Input } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { useAction, useOncePerKey } from '@/ui/useAction';
import { addMember, loadMembers, removeMember } from './orgAdminApi';
import { canRemove, type Member } from './memberRules';
import { initialOf } from '@/lib/initial';

const CHIP: Record<string, string> = {
  owner: 'bg-amber-500/15 text-amber-400',
  admin: 'bg-primary/15 text-primary',
  member: 'bg-muted text-muted-foreground',
};

export function RoleSelect({ value, onChange, label }: { value: string; onChange: (v: string) => void; label: string }) {
  return (
    <InlineField label={label}>
      <select className="h-10 rounded-md border border-input bg-background px-2 text-sm" value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="member">Member</option>
        <option value="admin">Admin</option>
      </select>
    </InlineField>
  );
}

export function MembersBlock({ orgId, selfId, admin }: { orgId: string; selfId: string | null; admin: boolean }) {
  const [members, setMembers] = useState<Member[]>([]);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [pending, setPending] = useState<Member | null>(null);
  const [username, setUsername] = useState('');
  const [role, setRole] = useState('member');
  const [added, setAdded] = useState<string | null>(null);
  const add = useAction();
  const once = useOncePerKey();

  // A reload after a change can overtake the one before it; the older list must not win.
  const loads = useLatestLoads();
  const reload = useCallback(async () => {
    const ticket = loads.begin();
    setLoading(true);
    try {
      const list = await loadMembers(orgId);
      if (list && ticket.current) setMembers(list);
    } catch {
      /* a failed load keeps the list */
    } finally {
      if (ticket.current) {
        setLoading(false);
        setLoaded(true);
      }
    }
  }, [orgId, loads]);

  useEffect(() => {
    void reload();
  }, [reload]);

  useEffect(() => {
    if (added === null) return;
    const t = setTimeout(() => setAdded(null), 3000);
    return () => clearTimeout(t);
  }, [added]);

  const submit = () =>
    void add.run(async () => {
      const name = username.trim();
      if (!name) throw new Error('Username is required.');
      const member = await addMember(orgId, name, role);
      setAdded(`Added ${member.username} as ${member.role}`);
      setUsername('');
      await reload();
    });

  const confirmRemoval = async () => {
    const member = pending;
    setPending(null);
    if (!member) return;
    await once(member.userId, async () => {
      try {
        if (await removeMember(orgId, member.userId)) setMembers((list) => list.filter((m) => m.userId !== member.userId));
      } catch {
        /* a failed removal changes nothing */
      }
    });
  };

  return (
    <section className="space-y-3">
      <h3 className="font-semibold">Members{loaded && members.length > 0 ? ` (${members.length})` : ''}</h3>
      {loading && members.length === 0 ? (
        <p className="text-sm text-muted-foreground">Loading members...</p>
      ) : members.length === 0 ? (
        <p className="text-sm text-muted-foreground">No members found.</p>
      ) : (
        <ul className="divide-y rounded-md border">
          {members.map((m) => (
            <li key={m.userId} className="flex items-center gap-3 px-3 py-2" data-testid="org-member">
              <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-secondary text-sm font-medium">
                {initialOf(m.username) || '?'}
              </span>
              <span className="min-w-0 flex-1 truncate text-sm">{m.username}</span>
              <span className={cn('rounded px-2 py-0.5 text-xs', CHIP[m.role] ?? CHIP.member)}>{m.role}</span>
              {canRemove(m, selfId, admin) && (
                <Button size="sm" variant="ghost" onClick={() => setPending(m)}>
                  Remove
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
      {admin && (
        <div className="space-y-2">
          <h4 className="text-sm font-medium">Add member by username</h4>
          <div className="flex flex-wrap items-end gap-2">
            <InlineField label="Username" className="flex min-w-0 flex-1 flex-col gap-1">
              <Input placeholder="username" value={username} onChange={(e) => setUsername(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && submit()} />
            </InlineField>
            <RoleSelect label="Role" value={role} onChange={setRole} />
            <Button disabled={add.busy} onClick={submit}>
              {add.busy ? 'Adding...' : 'Add'}
            </Button>
          </div>
          {added && <p className="text-sm text-green-600">{added}</p>}
          <ErrorLine text={add.error} />
        </div>
      )}
      <ConfirmDialog
        open={pending !== null}
        title="Remove member"
        description={pending ? `Remove ${pending.username} from the organization?` : ''}
        confirmLabel="Remove"
        variant="destructive"
        onConfirm={() => void confirmRemoval()}
        onCancel={() => setPending(null)}
      />
    </section>
  );
}
