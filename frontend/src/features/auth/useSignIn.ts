import { errorText } from '@/lib/errorText';
import { useAction } from '@/ui/useAction';
import { completeSignIn, readSignedIn } from './auth';
import { noteSignedIn } from './signInFocus';

/**
 * The sign-in screen's one request at a time and its one error line, shared by every way of
 * signing in, and the step they end with: the service's answer put in place as the session.
 */
export function useSignIn(onLogin: () => void, pendingPlanId: string | null | undefined, initialError: string | null) {
  const action = useAction(initialError);
  const { setError } = action;

  /** Takes the service's signed-in answer; one without a session shows `fallback`. */
  async function finish(value: unknown, baseUrl: string, fallback: string): Promise<void> {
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
    noteSignedIn();
    onLogin();
  }

  return { ...action, finish };
}

export type SignIn = ReturnType<typeof useSignIn>;
