// A project admin's invite links: generate one per role, copy, revoke.
import { useCallback, useEffect, useRef, useState } from 'react';
import { WEB_ORIGIN } from '@/platform/config';
import { isDesktop } from '@/platform/host';
import { Button } from '@/ui/Button';
import { ErrorLine } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { createInvite, listInvites, revokeInvite } from './projectsApi';
import { copyText } from '@/ui/copyText';
import { INVITE_ROLES, inviteLink, inviteRoleLabel, inviteState, inviteUses, type InviteRecord } from './projectRules';
import { selectClass } from './AgentFields';
import { useAction } from '@/ui/useAction';

export const COPIED_MS = 2000;

/** Invite links point at the public web site on the desktop and at this page's own origin on the web. */
export const inviteBase = () => (isDesktop ? WEB_ORIGIN : window.location.origin);

function InviteRow({ projectId, invite, onRevoked }: { projectId: string; invite: InviteRecord; onRevoked: () => void }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const state = inviteState(invite);
  const copy = async () => {
    try {
      await copyText(inviteLink(inviteBase(), invite));
    } catch {
      return; // neither way copied: the button keeps saying "Copy"
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  // One revocation at a time: a double click would send the second DELETE for a link
  // that is already gone.
  const revoking = useAction();
  const revoke = () =>
    revoking.run(async () => {
      const r = await revokeInvite(projectId, invite.id);
      if (r.ok) onRevoked();
    });
  return (
    <li className={cn('flex items-center gap-2 text-xs', state.kind !== 'active' && 'opacity-60')} data-testid="invite-row">
      <span className="min-w-0 flex-1 truncate">
        {inviteRoleLabel(invite.role)} · {inviteUses(invite)}{' '}
        {state.kind === 'expired' ? (
          '(expired)'
        ) : state.kind === 'limit-reached' ? (
          '(limit reached)'
        ) : state.expiresAt ? (
          <span title={state.expiresAt.toLocaleString()}>· expires {state.expiresAt.toLocaleDateString()}</span>
        ) : null}
      </span>
      <Button size="sm" variant="outline" className="h-7 px-2 text-xs" onClick={() => void copy()}>
        {copied ? 'Copied!' : 'Copy'}
      </Button>
      <Button size="sm" variant="ghost" className="h-7 px-2 text-xs text-destructive" disabled={revoking.busy} onClick={() => void revoke()}>
        Revoke
      </Button>
    </li>
  );
}

export function InviteLinks({ projectId }: { projectId: string }) {
  const [open, setOpen] = useState(false);
  const [invites, setInvites] = useState<InviteRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [role, setRole] = useState<string>('member');
  const generating = useAction();
  const { busy, error } = generating;

  const load = useCallback(async () => {
    setLoading(true);
    const r = await listInvites(projectId);
    // A failed listing leaves the list as it was.
    if (r.ok) setInvites(r.value);
    setLoading(false);
  }, [projectId]);

  const toggle = () => {
    setOpen((o) => !o);
    if (!open) void load();
  };

  const generate = () =>
    generating.run(async () => {
      const r = await createInvite(projectId, role);
      if (!r.ok) return generating.setError(r.text);
      // The button is free again while the list reloads.
      void load();
    });

  return (
    <div className="space-y-2">
      <button type="button" onClick={toggle} className="text-xs text-primary hover:underline">
        {open ? '- Hide invite links' : '+ Invite people or share a client portal'}
      </button>
      {open && (
        <div className="space-y-2 rounded-md border p-2">
          <div className="flex gap-2">
            <select aria-label="Invite role" className={cn(selectClass, 'h-8 text-xs')} value={role} onChange={(e) => setRole(e.target.value)}>
              {INVITE_ROLES.map((r) => (
                <option key={r.value} value={r.value}>
                  {r.label}
                </option>
              ))}
            </select>
            <Button size="sm" className="h-8" disabled={busy} onClick={() => void generate()}>
              {busy ? '...' : 'Generate Link'}
            </Button>
          </div>
          {role === 'observer' && (
            <p className="text-xs text-muted-foreground">
              A portal link lets your client follow this workspace (messages, tasks and agent replies) in any browser, read-only and without an account. It
              expires after 90 days; revoke it any time, or generate a new one.
            </p>
          )}
          <ErrorLine text={error} />
          {loading && invites.length === 0 ? (
            <p className="text-xs text-muted-foreground">Loading...</p>
          ) : invites.length === 0 ? (
            <p className="text-xs text-muted-foreground">No active invite links.</p>
          ) : (
            <ul className="space-y-1">
              {invites.map((i) => (
                <InviteRow key={i.id} projectId={projectId} invite={i} onRevoked={() => setInvites((l) => l.filter((x) => x.id !== i.id))} />
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
