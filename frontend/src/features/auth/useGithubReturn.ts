import { useEffect, useRef, useState } from 'react';
import { isDesktop } from '@/platform/host';
import { authRequest, signInBaseUrl } from './auth';
import { readGithubReturn, type GithubReturn } from './rules';
import type { SignIn } from './useSignIn';

/** Takes `gh_code` / `gh_error` from the address fragment on the first render, and removes the fragment. */
export function useGithubReturn(): GithubReturn {
  const taken = useRef<GithubReturn | null>(null);
  if (taken.current === null) {
    const found = isDesktop ? { code: null, error: null } : readGithubReturn(window.location.hash);
    if (found.code !== null || found.error !== null) {
      window.history.replaceState(window.history.state, '', window.location.pathname + window.location.search);
    }
    taken.current = found;
  }
  return taken.current;
}

const EXCHANGE_FAILED = 'GitHub sign-in failed. Please try again.';

/** The service came back from GitHub with a one-time code: exchanges it once. True while it runs. */
export function useGithubExchange(returned: GithubReturn, signIn: SignIn): boolean {
  const [exchanging, setExchanging] = useState(false);
  const { setError, finish } = signIn;
  useEffect(() => {
    const code = returned.code;
    if (!code) return;
    // Cleared before the request: a second mount (strict mode) must not spend the code again.
    returned.code = null;
    setExchanging(true);
    const baseUrl = signInBaseUrl();
    void (async () => {
      const r = await authRequest(baseUrl, '/api/auth/github/exchange', { body: { code } }, EXCHANGE_FAILED);
      if (!r.ok) setError(r.error);
      else await finish(r.value, baseUrl, EXCHANGE_FAILED);
      setExchanging(false);
    })();
    // Once per screen: the code is single-use, whatever re-renders follow.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return exchanging;
}
