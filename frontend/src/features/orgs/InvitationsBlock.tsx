// An organisation's invitation links: generating one with a role and an expiry, the
// list with each link's state, copying a link and revoking it.
import { useCallback, useEffect, useState } from 'react';
import { useLatestLoads } from '@/lib/latestLoads';
import { isDesktop } from '@/platform/host';
import { WEB_ORIGIN } from '@/platform/config';
import { Button } from '@/ui/Button';
import { ErrorLine, InlineField } from '@/ui/Field';
import { cn } from '@/ui/cn';
import { copyText } from '@/ui/copyText';
import { useAction, useOncePerKey } from '@/ui/useAction';
import { createInvitation, loadInvitations, revokeInvitation } from './orgAdminApi';
import { EXPIRY_CHOICES, invitationBody, invitationLink, invitationSummary, type ExpiryChoice, type Invitation } from './memberRules';
import { RoleSelect } from './MembersBlock';

/** Links open on the public web site from the desktop, and on this page's own origin on the web. */
const linkOrigin = () => (isDesktop ? WEB_ORIGIN : window.location.origin);

export function InvitationsBlock({ orgId }: { orgId: string }) {
  const [invites, setInvites] = useState<Invitation[]>([]);
  const [loading, setLoading] = useState(false);
  const [role, setRole] = useState('member');
  const [expiry, setExpiry] = useState<ExpiryChoice>('none');
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const generate = useAction();
  const once = useOncePerKey();

  // A reload after a change can overtake the one before it; the older list must not win.
  const loads = useLatestLoads();
  const reload = useCallback(async () => {
    const ticket = loads.begin();
    setLoading(true);
    try {
      const list = await loadInvitations(orgId);
      if (list && ticket.current) setInvites(list);
    } catch {
      /* a failed load keeps the list */
    } finally {
      if (ticket.current) setLoading(false);
    }
  }, [orgId, loads]);

  useEffect(() => {
    void reload();
  }, [reload]);

  useEffect(() => {
    if (copiedId === null) return;
    const t = setTimeout(() => setCopiedId(null), 2000);
    return () => clearTimeout(t);
  }, [copiedId]);

  const copy = async (invite: Invitation) => {
    try {
      await copyText(invitationLink(linkOrigin(), invite.token));
      setCopiedId(invite.id);
    } catch {
      /* neither way copied: the row keeps saying "Copy" */
    }
  };

  const revoke = (invite: Invitation) =>
    once(invite.id, async () => {
      try {
        if (await revokeInvitation(orgId, invite.id)) setInvites((list) => list.filter((i) => i.id !== invite.id));
      } catch {
        /* a failed revocation changes nothing */
      }
    });

  const now = Date.now();
  return (
    <section className="space-y-3">
      <h3 className="font-semibold">Invite links</h3>
      <div className="flex flex-wrap items-end gap-2">
        <RoleSelect label="Role" value={role} onChange={setRole} />
        <InlineField label="Expires">
          <select className="h-10 rounded-md border border-input bg-background px-2 text-sm" value={expiry} onChange={(e) => setExpiry(e.target.value as ExpiryChoice)}>
            {EXPIRY_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </InlineField>
        <Button
          disabled={generate.busy}
          onClick={() =>
            void generate.run(async () => {
              await createInvitation(orgId, invitationBody(role, expiry));
              await reload();
            })
          }
        >
          {generate.busy ? 'Generating...' : 'Generate Link'}
        </Button>
      </div>
      <ErrorLine text={generate.error} />
      {loading && invites.length === 0 ? (
        <p className="text-sm text-muted-foreground">Loading invites...</p>
      ) : invites.length === 0 ? (
        <p className="text-sm text-muted-foreground">No active invite links.</p>
      ) : (
        <div className="space-y-2">
          <h4 className="text-sm font-medium">Active invite links</h4>
          <ul className="divide-y rounded-md border">
            {invites.map((invite) => {
              const { line, marker } = invitationSummary(invite, now);
              return (
                <li key={invite.id} data-testid="org-invite" className={cn('flex items-center gap-2 px-3 py-2 text-sm', marker && 'opacity-50')}>
                  <span className="flex-1">
                    {line}
                    {marker && <span className="ml-1">{marker}</span>}
                  </span>
                  <Button size="sm" variant="outline" onClick={() => void copy(invite)}>
                    {copiedId === invite.id ? 'Copied!' : 'Copy'}
                  </Button>
                  <Button size="sm" variant="ghost" onClick={() => void revoke(invite)}>
                    Revoke
                  </Button>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </section>
  );
}
