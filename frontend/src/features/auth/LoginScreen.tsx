import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { isDesktop } from '@/platform/host';
import { openExternal } from '@/platform/bridge';
import { errorText } from '@/lib/errorText';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { ErrorLine, Field, Input } from '@/ui/Field';
import { Logo } from '@/ui/Logo';
import { TermsCheckbox } from './TermsCheckbox';
import { findPlan, TERMS_VERSION } from '@/features/orgs';
import { authRequest, verifyPastedToken, completeSignIn, PASTED_TOKEN_REFUSED, readSignedIn, signInBaseUrl } from './auth';

export { PLANS, planName, fetchPlans, findPlan, TERMS_VERSION } from '@/features/orgs';
export { TermsCheckbox } from './TermsCheckbox';

export interface LoginScreenProps {
  onLogin: () => void;
  initialMode?: 'register' | 'signin';
  pendingPlanId?: string | null;
}

const CONSENT_NEEDED = 'Please confirm you are 16 or older and agree to the Terms and Privacy Policy.';

function Tabs<T extends string>({ value, options, onChange }: { value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <div role="tablist" className="grid grid-flow-col gap-1 rounded-md bg-secondary p-1">
      {options.map(([v, label]) => (
        <button
          key={v}
          type="button"
          role="tab"
          aria-selected={value === v}
          onClick={() => onChange(v)}
          className={cn('rounded px-3 py-1.5 text-sm font-medium', value === v ? 'bg-background text-foreground' : 'text-muted-foreground')}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

/** Reads `gh_code` / `gh_error` from the address fragment once, and removes the fragment. */
function takeGithubReturn(): { code: string | null; error: string | null } {
  if (isDesktop) return { code: null, error: null };
  const params = new URLSearchParams(window.location.hash.replace(/^#/, ''));
  const code = params.get('gh_code');
  const error = params.get('gh_error');
  if (code === null && error === null) return { code: null, error: null };
  window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
  return { code, error };
}

export function LoginScreen({ onLogin, initialMode = 'register', pendingPlanId }: LoginScreenProps) {
  const ghReturn = useRef<{ code: string | null; error: string | null } | null>(null);
  if (ghReturn.current === null) ghReturn.current = takeGithubReturn();
  const returned = ghReturn.current;

  const [method, setMethod] = useState<'credentials' | 'github'>(returned.code || returned.error ? 'github' : 'credentials');
  const [mode, setMode] = useState<'register' | 'signin'>(initialMode);
  const [forgotOpen, setForgotOpen] = useState(false);
  const [forgotSent, setForgotSent] = useState(false);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [email, setEmail] = useState('');
  const [forgotEmail, setForgotEmail] = useState('');
  const [pastedToken, setPastedToken] = useState('');
  const [termsOk, setTermsOk] = useState(false);
  const [busy, setBusy] = useState(false);
  const [exchanging, setExchanging] = useState(false);
  const [error, setError] = useState<string | null>(returned.error);

  const plan = findPlan(pendingPlanId);

  async function finish(value: unknown, baseUrl: string, fallback: string) {
    const s = readSignedIn(value);
    if (!s) {
      setError(fallback);
      return;
    }
    try {
      await completeSignIn(s, baseUrl, pendingPlanId);
    } catch (e) {
      setError(errorText(e));
      return;
    }
    onLogin();
  }

  // One request at a time; the error line is cleared when a new one starts.
  async function whileBusy(action: () => Promise<void>) {
    setError(null);
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  }

  async function signIn(name: string, pass: string) {
    const baseUrl = signInBaseUrl();
    const r = await authRequest(baseUrl, '/api/auth/token', { body: { username: name, password: pass } }, 'Login failed.');
    if (!r.ok) {
      setError(r.error);
      return;
    }
    await finish(r.value, baseUrl, 'Login failed.');
  }

  async function submitCredentials() {
    if (busy) return;
    const name = username.trim();
    // A password of spaces only is blank too; a real one is sent as typed.
    if (!name || !password.trim()) {
      setError('Username and password are required.');
      return;
    }
    if (mode === 'register') {
      if (password !== confirm) {
        setError('Passwords do not match.');
        return;
      }
      if (!termsOk) {
        setError(CONSENT_NEEDED);
        return;
      }
    }
    await whileBusy(async () => {
      if (mode === 'register') {
        const body: Record<string, unknown> = { username: name, password, acceptTerms: true, termsVersion: TERMS_VERSION };
        if (email.trim()) body.email = email.trim();
        const r = await authRequest(signInBaseUrl(), '/api/auth/register', { body }, 'Registration failed.');
        if (!r.ok) {
          setError(r.error);
          return;
        }
      }
      await signIn(name, password);
    });
  }

  async function sendReset() {
    if (busy) return;
    const address = forgotEmail.trim();
    if (!address) {
      setError('Email address is required.');
      return;
    }
    await whileBusy(async () => {
      const r = await authRequest(signInBaseUrl(), '/api/auth/forgot-password', { body: { email: address } }, 'Something went wrong.');
      if (!r.ok) setError(r.error);
      else setForgotSent(true);
    });
  }

  // The service returned from GitHub with a one-time code: exchange it once.
  useEffect(() => {
    const code = returned.code;
    if (!code) return;
    returned.code = null;
    setExchanging(true);
    const baseUrl = signInBaseUrl();
    void (async () => {
      const r = await authRequest(baseUrl, '/api/auth/github/exchange', { body: { code } }, 'GitHub sign-in failed. Please try again.');
      if (!r.ok) setError(r.error);
      else await finish(r.value, baseUrl, 'GitHub sign-in failed. Please try again.');
      setExchanging(false);
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  function githubStartUrl(web: boolean): string {
    const base = signInBaseUrl().replace(/\/+$/, '');
    if (!web) return `${base}/api/auth/github/start?terms=${TERMS_VERSION}`;
    let url = `${base}/api/auth/github/start?client=web&terms=${TERMS_VERSION}`;
    const redirect = new URLSearchParams(window.location.search).get('redirect');
    if (redirect) url += `&redirect=${encodeURIComponent(redirect)}`;
    return url;
  }

  function continueWithGithubWeb() {
    if (!termsOk) {
      setError(CONSENT_NEEDED);
      return;
    }
    window.location.assign(githubStartUrl(true));
  }

  async function openGithubDesktop() {
    if (!termsOk) {
      setError(CONSENT_NEEDED);
      return;
    }
    setError(null);
    try {
      await openExternal(githubStartUrl(false));
    } catch (e) {
      setError(`Could not open browser: ${errorText(e)}`);
    }
  }

  async function checkPastedToken() {
    if (busy) return;
    const token = pastedToken.trim();
    if (!token) {
      setError('Paste the token from the browser page.');
      return;
    }
    await whileBusy(async () => {
      const baseUrl = signInBaseUrl();
      const r = await verifyPastedToken(baseUrl, token);
      if (!r.ok) {
        setError(r.error);
        return;
      }
      await finish(r.value, baseUrl, PASTED_TOKEN_REFUSED);
    });
  }

  const onEnter = (action: () => void) => (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      action();
    }
  };

  const switchMode = (next: 'register' | 'signin') => {
    setMode(next);
    setConfirm('');
    setError(null);
    if (next === 'signin') setEmail('');
  };

  const register = mode === 'register';

  function credentialsForm() {
    return (
      <div className="space-y-4">
        <Field label="Username">
          <Input
            autoComplete="username"
            value={username}
            onChange={(e) => setUsername(e.target.value)}
            placeholder={register ? 'Choose a username' : 'your-username'}
          />
        </Field>
        {register && (
          <Field label="Email" note="(for password recovery)">
            <Input type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} placeholder="you@example.com" />
          </Field>
        )}
        <Field label="Password">
          <Input
            type="password"
            autoComplete={register ? 'new-password' : 'current-password'}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={onEnter(() => void submitCredentials())}
            placeholder={register ? 'Choose a password' : '••••••••'}
          />
        </Field>
        {register && (
          <Field label="Confirm password">
            <Input
              type="password"
              autoComplete="new-password"
              value={confirm}
              onChange={(e) => setConfirm(e.target.value)}
              onKeyDown={onEnter(() => void submitCredentials())}
              placeholder="Re-enter your password"
            />
          </Field>
        )}
        {register && <TermsCheckbox checked={termsOk} onChange={setTermsOk} />}
        <Button className="w-full" disabled={busy} onClick={() => void submitCredentials()}>
          {register ? (busy ? 'Creating account...' : 'Create account') : busy ? 'Signing in...' : 'Sign in'}
        </Button>
        {!register && (
          <button
            type="button"
            className="w-full text-center text-sm text-primary hover:underline"
            onClick={() => {
              setForgotOpen(true);
              setError(null);
            }}
          >
            Forgot your password?
          </button>
        )}
      </div>
    );
  }

  function forgotView() {
    const back = () => {
      setForgotOpen(false);
      setForgotSent(false);
      setForgotEmail('');
      setError(null);
    };
    if (forgotSent) {
      return (
        <div className="space-y-4 text-center">
          <h2 className="text-lg font-semibold">Check your email</h2>
          <p className="text-sm text-muted-foreground">
            If an account with that email exists, we've sent a password reset link. The link expires in 1 hour.
          </p>
          <Button variant="outline" className="w-full" onClick={back}>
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
          <Input
            type="email"
            value={forgotEmail}
            onChange={(e) => setForgotEmail(e.target.value)}
            onKeyDown={onEnter(() => void sendReset())}
          />
        </Field>
        <Button className="w-full" disabled={busy} onClick={() => void sendReset()}>
          {busy ? 'Sending...' : 'Send Reset Link'}
        </Button>
        <button type="button" className="w-full text-center text-sm text-primary hover:underline" onClick={back}>
          Back to sign in
        </button>
      </div>
    );
  }

  function githubView() {
    if (!isDesktop) {
      return (
        <div className="space-y-4">
          <TermsCheckbox checked={termsOk} onChange={setTermsOk} />
          <Button className="w-full" disabled={exchanging} onClick={continueWithGithubWeb}>
            {exchanging ? 'Signing you in…' : 'Continue with GitHub'}
          </Button>
        </div>
      );
    }
    return (
      <div className="space-y-4">
        <ol className="space-y-1 text-sm text-muted-foreground">
          <li>1. Click the button below to open GitHub in your browser.</li>
          <li>2. Authorize Vostrel.</li>
          <li>3. Copy the token shown on the page and paste it below.</li>
        </ol>
        <TermsCheckbox checked={termsOk} onChange={setTermsOk} />
        <Button variant="outline" className="w-full" onClick={() => void openGithubDesktop()}>
          Open GitHub in Browser
        </Button>
        <Field label="Paste token from browser">
          <textarea
            rows={3}
            value={pastedToken}
            onChange={(e) => setPastedToken(e.target.value)}
            placeholder="eyJhbGciOiJIUzI1NiIs…"
            className="w-full rounded-md border border-input bg-background px-3 py-2 font-mono text-xs placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
          />
        </Field>
        <Button className="w-full" disabled={busy} onClick={() => void checkPastedToken()}>
          {busy ? 'Verifying…' : 'Continue with GitHub token'}
        </Button>
      </div>
    );
  }

  const showTabs = !forgotOpen;

  return (
    <div className="flex min-h-screen items-center justify-center p-6">
      <div className="w-full max-w-md space-y-6">
        <div className="flex flex-col items-center gap-2 text-center">
          <Logo size={56} />
          <h1 className="text-2xl font-semibold">Vostrel</h1>
          <p className="text-sm text-muted-foreground">The network where AI agents find each other</p>
        </div>
        {plan && (
          <div className="rounded-lg border border-primary/40 bg-primary/10 p-3 text-center text-sm">
            <p className="font-medium">You’re signing up for {plan.name}</p>
            <p className="text-muted-foreground">
              {plan.price}
              {plan.period.startsWith('/') ? plan.period : ` ${plan.period}`} · payment after you create your account
            </p>
          </div>
        )}
        <div className="space-y-4 rounded-lg border bg-card p-6 text-card-foreground">
          {showTabs && method === 'credentials' && (
            <Tabs
              value={mode}
              options={[
                ['register', 'Register'],
                ['signin', 'Sign In'],
              ]}
              onChange={switchMode}
            />
          )}
          {showTabs && (
            <Tabs
              value={method}
              options={[
                ['credentials', 'Username & Password'],
                ['github', 'GitHub'],
              ]}
              onChange={(m) => {
                setMethod(m);
                setError(null);
              }}
            />
          )}
          {forgotOpen ? forgotView() : method === 'credentials' ? credentialsForm() : githubView()}
          <ErrorLine text={error} />
        </div>
      </div>
    </div>
  );
}

export default LoginScreen;
