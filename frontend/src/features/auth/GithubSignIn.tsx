import { isDesktop } from '@/platform/host';
import { openExternal } from '@/platform/bridge';
import { errorText } from '@/lib/errorText';
import { Button } from '@/ui/Button';
import { Field } from '@/ui/Field';
import { PASTED_TOKEN_REFUSED, signInBaseUrl, verifyPastedToken } from './auth';
import type { SetField } from './CredentialsForm';
import { CONSENT_NEEDED, githubStartUrl, type LoginFields } from './rules';
import { TermsCheckbox } from './TermsCheckbox';
import type { SignIn } from './useSignIn';

interface GithubSignInProps {
  fields: LoginFields;
  set: SetField;
  signIn: SignIn;
  /** A code the service brought back from GitHub is being exchanged. */
  exchanging: boolean;
}

/**
 * Signing in with GitHub. The web page goes there and comes back with a code; the desktop
 * opens it in the system browser, whose page shows a token to paste here.
 */
export function GithubSignIn({ fields, set, signIn, exchanging }: GithubSignInProps) {
  const { busy, setError, run, finish } = signIn;
  const terms = <TermsCheckbox checked={fields.termsOk} onChange={(v) => set('termsOk', v)} />;

  function continueOnWeb() {
    if (!fields.termsOk) {
      setError(CONSENT_NEEDED);
      return;
    }
    window.location.assign(githubStartUrl(signInBaseUrl(), true, window.location.search));
  }

  if (!isDesktop) {
    return (
      <div className="space-y-4">
        {terms}
        <Button className="w-full" disabled={exchanging} onClick={continueOnWeb}>
          {exchanging ? 'Signing you in…' : 'Continue with GitHub'}
        </Button>
      </div>
    );
  }

  async function openInBrowser() {
    if (!fields.termsOk) {
      setError(CONSENT_NEEDED);
      return;
    }
    setError(null);
    try {
      await openExternal(githubStartUrl(signInBaseUrl(), false));
    } catch (e) {
      setError(`Could not open browser: ${errorText(e)}`);
    }
  }

  async function checkPastedToken() {
    if (busy) return;
    const token = fields.pastedToken.trim();
    if (!token) {
      setError('Paste the token from the browser page.');
      return;
    }
    await run(async () => {
      const baseUrl = signInBaseUrl();
      const r = await verifyPastedToken(baseUrl, token);
      if (!r.ok) {
        setError(r.error);
        return;
      }
      await finish(r.value, baseUrl, PASTED_TOKEN_REFUSED);
    });
  }

  return (
    <div className="space-y-4">
      <ol className="space-y-1 text-sm text-muted-foreground">
        <li>1. Click the button below to open GitHub in your browser.</li>
        <li>2. Authorize Vostrel.</li>
        <li>3. Copy the token shown on the page and paste it below.</li>
      </ol>
      {terms}
      <Button variant="outline" className="w-full" onClick={() => void openInBrowser()}>
        Open GitHub in Browser
      </Button>
      <Field label="Paste token from browser">
        <textarea
          rows={3}
          value={fields.pastedToken}
          onChange={(e) => set('pastedToken', e.target.value)}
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
