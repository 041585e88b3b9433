import { useEffect, useState } from 'react';
import { acceptTerms, loadAccount } from './account';
import { signOut } from '@/seams/session';
import { useAuthStore } from './authStore';
import { Button } from '@/ui/Button';
import { Dialog } from '@/ui/dialog';
import { ErrorLine } from '@/ui/Field';
import { Logo } from '@/ui/Logo';
import { TermsCheckbox } from './TermsCheckbox';
import { useAction } from '@/ui/useAction';

/** Covers the shell until the account has accepted the current terms. */
export function TermsGate() {
  const token = useAuthStore((s) => s.token);
  const [open, setOpen] = useState(false);
  const [ticked, setTicked] = useState(false);
  const accept = useAction();

  useEffect(() => {
    if (!token) return;
    let live = true;
    loadAccount().then(
      (account) => {
        // Only an account whose terms record exists and is not marked accepted is stopped.
        if (live && typeof account.terms === 'object' && account.terms !== null && account.terms.accepted !== true) setOpen(true);
      },
      () => undefined, // an account that cannot be loaded shows no gate
    );
    return () => {
      live = false;
    };
  }, [token]);

  if (!open) return null;

  const agree = () =>
    accept.run(async () => {
      await acceptTerms();
      setOpen(false);
    });

  // The shared dialog keeps the focus inside and hides the shell from the keyboard and
  // from screen readers; the gate must be answered, so nothing but its buttons closes it.
  return (
    <Dialog
      open
      onOpenChange={() => undefined}
      dismissable={false}
      maxWidth={448}
      title={
        <>
          <span aria-hidden className="mb-4 block">
            <Logo size={40} />
          </span>
          Before you continue
        </>
      }
      description="We've updated our Terms and Privacy Policy. Please confirm your age and accept them to keep using Vostrel."
    >
      <TermsCheckbox checked={ticked} onChange={setTicked} />
      <ErrorLine text={accept.error} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={() => void signOut()}>
          Sign out
        </Button>
        <Button disabled={!ticked || accept.busy} onClick={() => void agree()}>
          {accept.busy ? 'Saving…' : 'Agree and continue'}
        </Button>
      </div>
    </Dialog>
  );
}
