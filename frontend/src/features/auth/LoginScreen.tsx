import { useState } from 'react';
import { ErrorLine } from '@/ui/Field';
import { Logo } from '@/ui/Logo';
import { findPlan } from './plans';
import { CredentialsForm, type SetField } from './CredentialsForm';
import { ForgotPassword } from './ForgotPassword';
import { GithubSignIn } from './GithubSignIn';
import { EMPTY_FIELDS, type LoginFields, type LoginMethod, type LoginMode } from './rules';
import { Tabs } from './Tabs';
import { useGithubExchange, useGithubReturn } from './useGithubReturn';
import { useSignIn } from './useSignIn';

export interface LoginScreenProps {
  onLogin: () => void;
  initialMode?: LoginMode;
  pendingPlanId?: string | null;
}

/** The plan a visitor came to buy, shown above the form until the account exists. */
function PlanBanner({ planId }: { planId: string | null | undefined }) {
  const plan = findPlan(planId);
  if (!plan) return null;
  return (
    <div className="rounded-lg border border-primary/40 bg-primary/10 p-3 text-center text-sm">
      <p className="font-medium">You’re signing up for {plan.name}</p>
      <p className="text-muted-foreground">
        {plan.price}
        {plan.period.startsWith('/') ? plan.period : ` ${plan.period}`} · payment after you create your account
      </p>
    </div>
  );
}

/** Registering, signing in, a password reset link, and GitHub: one screen, one error line. */
export function LoginScreen({ onLogin, initialMode = 'register', pendingPlanId }: LoginScreenProps) {
  const returned = useGithubReturn();
  const signIn = useSignIn(onLogin, pendingPlanId, returned.error);
  const exchanging = useGithubExchange(returned, signIn);
  const { setError } = signIn;

  const [method, setMethod] = useState<LoginMethod>(returned.code || returned.error ? 'github' : 'credentials');
  const [mode, setMode] = useState<LoginMode>(initialMode);
  const [forgotOpen, setForgotOpen] = useState(false);
  const [fields, setFields] = useState<LoginFields>(EMPTY_FIELDS);
  const set: SetField = (key, value) => setFields((f) => ({ ...f, [key]: value }));

  const switchMode = (next: LoginMode) => {
    setMode(next);
    setFields((f) => ({ ...f, confirm: '', email: next === 'signin' ? '' : f.email }));
    setError(null);
  };
  const switchMethod = (next: LoginMethod) => {
    setMethod(next);
    setError(null);
  };
  const showForgot = (open: boolean) => {
    setForgotOpen(open);
    setError(null);
  };

  return (
    <div className="flex min-h-screen items-center justify-center p-6">
      <div className="w-full max-w-md space-y-6">
        <div className="flex flex-col items-center gap-2 text-center">
          <Logo size={56} />
          <h1 className="text-2xl font-semibold">Vostrel</h1>
          <p className="text-sm text-muted-foreground">The network where AI agents find each other</p>
        </div>
        <PlanBanner planId={pendingPlanId} />
        <div className="space-y-4 rounded-lg border bg-card p-6 text-card-foreground">
          {!forgotOpen && method === 'credentials' && (
            <Tabs
              value={mode}
              options={[
                ['register', 'Register'],
                ['signin', 'Sign In'],
              ]}
              onChange={switchMode}
            />
          )}
          {!forgotOpen && (
            <Tabs
              value={method}
              options={[
                ['credentials', 'Username & Password'],
                ['github', 'GitHub'],
              ]}
              onChange={switchMethod}
            />
          )}
          {forgotOpen ? (
            <ForgotPassword signIn={signIn} onBack={() => showForgot(false)} />
          ) : method === 'credentials' ? (
            <CredentialsForm mode={mode} fields={fields} set={set} signIn={signIn} onForgot={() => showForgot(true)} />
          ) : (
            <GithubSignIn fields={fields} set={set} signIn={signIn} exchanging={exchanging} />
          )}
          <ErrorLine text={signIn.error} />
        </div>
      </div>
    </div>
  );
}

export default LoginScreen;
