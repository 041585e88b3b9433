// Requests by other people to run an agent hosted on this machine.
import { ShieldAlert } from 'lucide-react';
import { useTrustStore, type PendingApproval } from './trustStore';
import { Button } from '@/ui/Button';

export function TrustApprovalCards({ projectId }: { projectId: string }) {
  const pending = useTrustStore((s) => s.pending);
  const resolve = useTrustStore((s) => s.resolvePending);
  const mine = pending.filter((p) => p.projectId === projectId);
  if (mine.length === 0) return null;
  const answer = (p: PendingApproval, how: 'always' | 'once' | 'no') => {
    if (how !== 'no') p.onApprove(how === 'always');
    resolve(p.id);
  };
  return (
    <div className="space-y-2">
      {mine.map((p) => (
        <div key={p.id} data-testid="approval-card" className="rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm">
          <div className="flex items-start gap-2">
            <ShieldAlert className="mt-0.5 h-4 w-4 shrink-0 text-amber-400" />
            <div className="min-w-0 flex-1 space-y-1">
              <p className="break-words">
                <strong>{p.senderName}</strong>
                {' wants to run'}
                {' '}
                <strong>{`@${p.agentName}`}</strong>
                {' on this machine.'}
              </p>
              {p.senderId && (
                <p className="text-xs text-muted-foreground" title="Authenticated account id">
                  {`account ${p.senderId.slice(0, 8)}`}
                </p>
              )}
              {p.text && <p className="line-clamp-2 break-words text-xs italic [overflow-wrap:anywhere]">{`“${p.text}”`}</p>}
            </div>
          </div>
          <div className="mt-2 flex flex-wrap justify-end gap-2">
            <Button size="sm" variant="outline" onClick={() => answer(p, 'always')}>
              Always allow this account
            </Button>
            <Button size="sm" onClick={() => answer(p, 'once')}>
              Allow once
            </Button>
            <Button size="sm" variant="ghost" onClick={() => answer(p, 'no')}>
              No
            </Button>
          </div>
        </div>
      ))}
    </div>
  );
}
