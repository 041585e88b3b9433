// The sign-in screen's pure rules: what a form must hold before it is sent, the request
// bodies, and the addresses of the GitHub round trip.
import { TERMS_VERSION } from './plans';

export type LoginMode = 'register' | 'signin';
export type LoginMethod = 'credentials' | 'github';

export const CONSENT_NEEDED = 'Please confirm you are 16 or older and agree to the Terms and Privacy Policy.';

/** Everything typed on the sign-in screen; it outlives switching between its tabs. */
export interface LoginFields {
  username: string;
  password: string;
  confirm: string;
  email: string;
  forgotEmail: string;
  pastedToken: string;
  termsOk: boolean;
}

export const EMPTY_FIELDS: LoginFields = {
  username: '',
  password: '',
  confirm: '',
  email: '',
  forgotEmail: '',
  pastedToken: '',
  termsOk: false,
};

/** Why the username and password form may not be sent yet, checked in this order; null when it may. */
export function credentialsProblem(mode: LoginMode, f: LoginFields): string | null {
  // A password of spaces only is blank too; a real one is sent as typed.
  if (!f.username.trim() || !f.password.trim()) return 'Username and password are required.';
  if (mode === 'register') {
    if (f.password !== f.confirm) return 'Passwords do not match.';
    if (!f.termsOk) return CONSENT_NEEDED;
  }
  return null;
}

/** The registration request: the trimmed name, the password as typed, an email only when given. */
export function registerBody(f: LoginFields): Record<string, unknown> {
  const body: Record<string, unknown> = { username: f.username.trim(), password: f.password, acceptTerms: true, termsVersion: TERMS_VERSION };
  if (f.email.trim()) body.email = f.email.trim();
  return body;
}

/**
 * Where "Continue with GitHub" starts. The web page asks the service to come back to it
 * (`client=web`) and passes its own `redirect` on; the desktop gets a page with a token to paste.
 */
export function githubStartUrl(baseUrl: string, web: boolean, search = ''): string {
  const base = baseUrl.replace(/\/+$/, '');
  if (!web) return `${base}/api/auth/github/start?terms=${TERMS_VERSION}`;
  let url = `${base}/api/auth/github/start?client=web&terms=${TERMS_VERSION}`;
  const redirect = new URLSearchParams(search).get('redirect');
  if (redirect) url += `&redirect=${encodeURIComponent(redirect)}`;
  return url;
}

export interface GithubReturn {
  code: string | null;
  error: string | null;
}

/** The `gh_code` / `gh_error` the service's GitHub return leaves in the address fragment. */
export function readGithubReturn(hash: string): GithubReturn {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  return { code: params.get('gh_code'), error: params.get('gh_error') };
}
