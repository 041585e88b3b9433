import { useEffect, useState } from 'react';
import { acceptTerms, loadAccount } from './account';
import { signOut } from '@/seams/session';
import { useAuthStore } from './authStore';
import { Button } from '@/ui/Button';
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

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-6">
      <div role="dialog" aria-modal="true" aria-labelledby="terms-gate-title" className="w-full max-w-md space-y-4 rounded-lg border bg-card p-6">
        <Logo size={40} />
        <h2 id="terms-gate-title" className="text-lg font-semibold">
          Before you continue
        </h2>
        <p className="text-sm text-muted-foreground">
          We've updated our Terms and Privacy Policy. Please confirm your age and accept them to keep using Vostrel.
        </p>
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
      </div>
    </div>
  );
}
