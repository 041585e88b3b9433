import { useState } from 'react';
import { Link, useSearchParams } from 'react-router';
import { send, serviceErrorOf } from '@/lib/http';
import { useAction } from '@/ui/useAction';
import { Logo } from '@/ui/Logo';
import { Button, buttonVariants } from '@/ui/Button';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { pageBaseUrl } from './webSession';

export const MIN_PASSWORD_LENGTH = 8;

/** The page's own checks, in order; null when the pair may be sent. */
export function checkNewPassword(password: string, confirm: string): string | null {
  if (!password || !confirm) return 'Both fields are required.';
  if (password !== confirm) return 'Passwords do not match.';
  if (password.length < MIN_PASSWORD_LENGTH) return 'Password must be at least 8 characters.';
  return null;
}

function Frame({ children }: { children: React.ReactNode }) {
  return (
    <div className="flex min-h-screen items-center justify-center p-6">
      <div className="w-full max-w-md space-y-4 rounded-lg border bg-card p-6 text-center">{children}</div>
    </div>
  );
}

export default function ResetPasswordPage() {
  const [params] = useSearchParams();
  const token = params.get('token');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const { busy, error, setError, run } = useAction();
  const [done, setDone] = useState(false);

  if (!token) {
    return (
      <Frame>
        <div className="flex justify-center">
          <Logo size={56} />
        </div>
        <h1 className="text-xl font-semibold">Invalid Reset Link</h1>
        <p className="text-sm text-muted-foreground">This link is missing the reset token. Please request a new password reset.</p>
        <Link to="/login" className={buttonVariants({ variant: 'outline' })}>
          Back to login
        </Link>
      </Frame>
    );
  }

  if (done) {
    return (
      <Frame>
        <p className="text-4xl">✅</p>
        <h1 className="text-xl font-semibold">Password Reset</h1>
        <p className="text-sm text-muted-foreground">Your password has been changed. You can now sign in with your new password.</p>
        <Link to="/login" className={buttonVariants()}>
          Sign in
        </Link>
      </Frame>
    );
  }

  async function submit() {
    if (busy) return;
    const problem = checkNewPassword(password, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    await run(async () => {
      const res = await send(pageBaseUrl(), '/api/auth/reset-password', {
        method: 'POST',
        body: { token, newPassword: password },
      });
      if (!res.ok) setError(serviceErrorOf(res.json).message || 'Reset failed.');
      else setDone(true);
    });
  }

  return (
    <Frame>
      <div className="flex justify-center">
        <Logo size={56} />
      </div>
      <h1 className="text-xl font-semibold">Vostrel</h1>
      <p className="text-sm text-muted-foreground">Choose a new password</p>
      <div className="space-y-4 text-left">
        <Field label="New password">
          <Input type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} placeholder="At least 8 characters" />
        </Field>
        <Field label="Confirm new password">
          <Input
            type="password"
            autoComplete="new-password"
            value={confirm}
            onChange={(e) => setConfirm(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void submit();
            }}
            placeholder="Re-enter your password"
          />
        </Field>
      </div>
      <Button className="w-full" disabled={busy} onClick={() => void submit()}>
        {busy ? 'Resetting...' : 'Reset Password'}
      </Button>
      <ErrorLine text={error} />
    </Frame>
  );
}
