import type { KeyboardEvent } from 'react';
import { Button } from '@/ui/Button';
import { Field, Input } from '@/ui/Field';
import { authRequest, signInBaseUrl } from './auth';
import { credentialsProblem, registerBody, type LoginFields, type LoginMode } from './rules';
import { TermsCheckbox } from './TermsCheckbox';
import type { SignIn } from './useSignIn';

export type SetField = <K extends keyof LoginFields>(key: K, value: LoginFields[K]) => void;

/** Enter in a field sends its form. */
export const onEnter = (action: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter') {
    e.preventDefault();
    action();
  }
};

interface CredentialsFormProps {
  mode: LoginMode;
  fields: LoginFields;
  set: SetField;
  signIn: SignIn;
  onForgot: () => void;
}

/** Username and password: registering (then signing in), or signing in. */
export function CredentialsForm({ mode, fields, set, signIn, onForgot }: CredentialsFormProps) {
  const { busy, setError, run, finish } = signIn;
  const register = mode === 'register';

  async function submit() {
    if (busy) return;
    const problem = credentialsProblem(mode, fields);
    if (problem) {
      setError(problem);
      return;
    }
    const name = fields.username.trim();
    await run(async () => {
      if (register) {
        const r = await authRequest(signInBaseUrl(), '/api/auth/register', { body: registerBody(fields) }, 'Registration failed.');
        if (!r.ok) {
          setError(r.error);
          return;
        }
      }
      const baseUrl = signInBaseUrl();
      const r = await authRequest(baseUrl, '/api/auth/token', { body: { username: name, password: fields.password } }, 'Login failed.');
      if (!r.ok) {
        setError(r.error);
        return;
      }
      await finish(r.value, baseUrl, 'Login failed.');
    });
  }

  return (
    <div className="space-y-4">
      <Field label="Username">
        <Input
          autoComplete="username"
          value={fields.username}
          onChange={(e) => set('username', e.target.value)}
          placeholder={register ? 'Choose a username' : 'your-username'}
        />
      </Field>
      {register && (
        <Field label="Email" note="(for password recovery)">
          <Input type="email" autoComplete="email" value={fields.email} onChange={(e) => set('email', e.target.value)} placeholder="you@example.com" />
        </Field>
      )}
      <Field label="Password">
        <Input
          type="password"
          autoComplete={register ? 'new-password' : 'current-password'}
          value={fields.password}
          onChange={(e) => set('password', e.target.value)}
          onKeyDown={onEnter(() => void submit())}
          placeholder={register ? 'Choose a password' : '••••••••'}
        />
      </Field>
      {register && (
        <Field label="Confirm password">
          <Input
            type="password"
            autoComplete="new-password"
            value={fields.confirm}
            onChange={(e) => set('confirm', e.target.value)}
            onKeyDown={onEnter(() => void submit())}
            placeholder="Re-enter your password"
          />
        </Field>
      )}
      {register && <TermsCheckbox checked={fields.termsOk} onChange={(v) => set('termsOk', v)} />}
      <Button className="w-full" disabled={busy} onClick={() => void submit()}>
        {register ? (busy ? 'Creating account...' : 'Create account') : busy ? 'Signing in...' : 'Sign in'}
      </Button>
      {!register && (
        <button type="button" className="w-full text-center text-sm text-primary hover:underline" onClick={onForgot}>
          Forgot your password?
        </button>
      )}
    </div>
  );
}
