import { useState } from 'react';
import { Button } from '@/ui/Button';
import { Field, Input } from '@/ui/Field';
import { authRequest, signInBaseUrl } from './auth';
import { onEnter } from './CredentialsForm';
import type { SignIn } from './useSignIn';

/** Asks for a password reset link; what was typed goes when the user goes back. */
export function ForgotPassword({ signIn, onBack }: { signIn: SignIn; onBack: () => void }) {
  const { busy, setError, run } = signIn;
  const [email, setEmail] = useState('');
  const [sent, setSent] = useState(false);

  async function send() {
    if (busy) return;
    const address = email.trim();
    if (!address) {
      setError('Email address is required.');
      return;
    }
    await run(async () => {
      const r = await authRequest(signInBaseUrl(), '/api/auth/forgot-password', { body: { email: address } }, 'Something went wrong.');
      if (!r.ok) setError(r.error);
      else setSent(true);
    });
  }

  if (sent) {
    return (
      <div className="space-y-4 text-center">
        <h2 className="text-lg font-semibold">Check your email</h2>
        <p className="text-sm text-muted-foreground">
          If an account with that email exists, we've sent a password reset link. The link expires in 1 hour.
        </p>
        <Button variant="outline" className="w-full" onClick={onBack}>
          Back to sign in
        </Button>
      </div>
    );
  }
  return (
    <div className="space-y-4">
      <p className="text-sm text-muted-foreground">
        Enter the email address associated with your account and we'll send you a link to reset your password.
      </p>
      <Field label="Email">
        <Input type="email" value={email} onChange={(e) => setEmail(e.target.value)} onKeyDown={onEnter(() => void send())} />
      </Field>
      <Button className="w-full" disabled={busy} onClick={() => void send()}>
        {busy ? 'Sending...' : 'Send Reset Link'}
      </Button>
      <button type="button" className="w-full text-center text-sm text-primary hover:underline" onClick={onBack}>
        Back to sign in
      </button>
    </div>
  );
}
