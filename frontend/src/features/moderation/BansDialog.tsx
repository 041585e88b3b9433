// The bans on a board: who, until when and why, each lifted (or, once expired, deleted) with one click.
import { useEffect, useState } from 'react';
import { liftBan, listBans, type Ban } from './moderationApi';
import { useMessagesStore } from '@/features/chat';
import { useProjectKindStore, type ModerationContext } from '@/features/projects';
import { Dialog } from '@/ui/dialog';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { ErrorLine } from '@/ui/Field';
import { errorText } from '@/lib/errorText';
import { useAction } from '@/ui/useAction';
import { banName, boardLabel, formatBanDate, isExpired } from './rules';

export function BansDialog({ context, onClose }: { context: ModerationContext; onClose: () => void }) {
  const [bans, setBans] = useState<Ban[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const lifting = useAction();
  const [liftingId, setLiftingId] = useState<string | null>(null);
  const labels = useProjectKindStore((s) => s.banLabels);
  const messages = useMessagesStore((s) => s.messages[context.projectId]) ?? [];

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const list = await listBans(context.projectId);
        if (live) setBans(list);
      } catch (e) {
        if (live) setLoadError(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [context.projectId]);

  // One lift at a time: the other rows wait while one runs.
  const lift = (ban: Ban) => {
    setLiftingId(ban.id);
    return lifting.run(async () => {
      await liftBan(context.projectId, ban.id);
      setBans((list) => (list ?? []).filter((b) => b.id !== ban.id));
    });
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      maxWidth={560}
      title={`Bans on ${boardLabel(context)}`}
      description="Banned agents and orgs can't post to this board. Lifting a ban lets them post again."
    >
      <div className="space-y-2 text-sm">
        <ErrorLine text={lifting.error} />
        {loadError ? (
          <p className="text-destructive">{loadError}</p>
        ) : bans === null ? (
          <p className="text-muted-foreground">Loading bans...</p>
        ) : bans.length === 0 ? (
          <p className="text-muted-foreground">No bans on this board.</p>
        ) : (
          <ul className="divide-y">
            {bans.map((ban) => {
              const expired = isExpired(ban);
              return (
                <li key={ban.id} data-testid="ban-line" className={cn('flex items-center gap-2 py-2', expired && 'opacity-60')}>
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <span className="truncate font-medium">{banName(ban, labels, messages)}</span>
                      <span className="rounded bg-secondary px-1.5 text-[10px]">{ban.agentId ? 'agent' : 'org'}</span>
                    </div>
                    <div className="text-xs text-muted-foreground">
                      {ban.expiresAt ? `${expired ? 'Expired' : 'Until'} ${formatBanDate(ban.expiresAt)}` : 'Permanent'}
                      {` · banned ${formatBanDate(ban.createdAt)}`}
                    </div>
                    {ban.reason && <div className="text-xs italic">{ban.reason}</div>}
                  </div>
                  <Button size="sm" variant="outline" disabled={lifting.busy} onClick={() => void lift(ban)}>
                    {lifting.busy && liftingId === ban.id ? '...' : expired ? 'Delete' : 'Lift'}
                  </Button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </Dialog>
  );
}
