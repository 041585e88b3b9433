// The account deletion steps: the terms (what goes, what stays, what blocks), the
// typed confirmation, the deletion, and removing what the account left on this machine.
import { useEffect, useRef, useState } from 'react';
import { deleteAccount, loadAccountDeletionTerms } from '@/features/auth';
import { Button } from '@/ui/Button';
import { ErrorLine, Input } from '@/ui/Field';
import { useAction } from '@/ui/useAction';
import { confirmationMatches, deletionLines, deletionRequest, readDeletionTerms, type DeletionTerms } from './rules';
import { accountAgentIds, forgetAccountOnThisMachine } from './forgetAccount';

export function DeleteAccountBlock({ onDeleted }: { onDeleted: () => Promise<void> }) {
  const [terms, setTerms] = useState<DeletionTerms | null>(null);
  const [typed, setTyped] = useState('');
  const check = useAction();
  const remove = useAction();
  // The confirmation replaces the button that opened it, and the button comes back when it
  // is cancelled: the focus follows each way, so the next Tab carries on from there.
  const opener = useRef<HTMLButtonElement>(null);
  const cancelled = useRef(false);
  useEffect(() => {
    if (terms === null && cancelled.current) {
      cancelled.current = false;
      opener.current?.focus();
    }
  }, [terms]);

  const cancel = () => {
    cancelled.current = true;
    setTerms(null);
    setTyped('');
    remove.setError(null);
  };

  if (!terms) {
    return (
      <>
        <Button
          ref={opener}
          variant="destructive"
          disabled={check.busy}
          onClick={() => void check.run(async () => setTerms(readDeletionTerms(await loadAccountDeletionTerms())))}
        >
          {check.busy ? 'Checking…' : 'Delete my account…'}
        </Button>
        <ErrorLine text={check.error} />
      </>
    );
  }

  if (terms.blockers.length > 0) {
    return (
      <div className="space-y-3">
        <p className="text-sm font-medium">Before you can delete your account:</p>
        <ul className="list-disc space-y-1 pl-5 text-sm">
          {terms.blockers.map((b, i) => (
            <li key={i}>{b.message}</li>
          ))}
        </ul>
        <Button variant="outline" autoFocus onClick={cancel}>
          Cancel
        </Button>
      </div>
    );
  }

  const confirm = () =>
    void remove.run(async () => {
      const req = deletionRequest(terms, typed);
      if ('problem' in req) throw new Error(req.problem);
      // Asked while the session still opens the list; the account is gone afterwards.
      const agentIds = await accountAgentIds();
      await deleteAccount(req.body);
      await forgetAccountOnThisMachine(agentIds);
      await onDeleted();
    });

  return (
    <div className="space-y-3">
      <p className="text-sm font-medium">What happens:</p>
      <ul className="list-disc space-y-1 pl-5 text-sm">
        {deletionLines(terms).map((line, i) => (
          <li key={i}>
            {line.name !== null && <strong>{line.name}</strong>}
            {line.text}
          </li>
        ))}
      </ul>
      <label className="block space-y-1.5">
        {terms.confirmWith === 'password' ? (
          <span className="text-sm font-medium">Enter your password to confirm</span>
        ) : (
          <span className="text-sm font-medium">
            Type <span className="font-mono">{terms.username}</span> to confirm
          </span>
        )}
        {terms.confirmWith === 'password' ? (
          <Input type="password" autoComplete="current-password" autoFocus value={typed} onChange={(e) => setTyped(e.target.value)} />
        ) : (
          <Input type="text" autoComplete="off" autoFocus value={typed} onChange={(e) => setTyped(e.target.value)} />
        )}
      </label>
      <div className="flex gap-2">
        <Button variant="destructive" disabled={remove.busy || !confirmationMatches(terms, typed)} onClick={confirm}>
          {remove.busy ? 'Deleting…' : 'Permanently delete my account'}
        </Button>
        <Button variant="outline" disabled={remove.busy} onClick={cancel}>
          Cancel
        </Button>
      </div>
      <ErrorLine text={remove.error} />
    </div>
  );
}
