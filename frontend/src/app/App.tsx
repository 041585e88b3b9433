import { Suspense, useEffect, useRef } from 'react';
import { runRootEffects } from '@/seams/slots';
import { afterSignIn, SignedInApp, startApp } from './boot';
import { useStartState } from './startState';
import { Logo } from '@/ui/Logo';
import { FullScreenMessage, Loading } from '@/ui/Loading';
import { preloadableDefault } from '@/ui/preloadable';

const LoginScreen = preloadableDefault(() => import('@/features/auth/LoginScreen'));

export interface AppProps {
  /** The web host's in-app page hands sign-in over to its own `/login` page. */
  onRequireLogin?: () => void;
}

function RedirectToLogin({ onRequireLogin }: { onRequireLogin: () => void }) {
  useEffect(() => onRequireLogin(), [onRequireLogin]);
  return <FullScreenMessage text="Redirecting…" />;
}

/** The application root: start sequence, sign-in hand-over, and the signed-in shell. */
export function App({ onRequireLogin }: AppProps) {
  const state = useStartState((s) => s.state);
  const started = useRef(false);

  useEffect(() => {
    document.body.classList.add('app-lock');
    const stop = runRootEffects();
    return () => {
      document.body.classList.remove('app-lock');
      stop();
    };
  }, []);

  useEffect(() => {
    // Strict mode mounts twice in development; the start sequence runs once per page.
    if (started.current) return;
    started.current = true;
    // A host with its own sign-in screen fetches it while the start sequence reads the
    // stored session, so a signed-out start shows it without a second wait.
    if (!onRequireLogin) void LoginScreen.preload().catch(() => undefined);
    void startApp();
    // The host decides once, when the root mounts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  switch (state) {
    case 'loading':
      return <Loading />;
    case 'checkout':
      return (
        <div className="flex min-h-screen flex-col items-center justify-center gap-3 text-center">
          <Logo size={48} />
          <p className="text-lg font-semibold">Taking you to checkout…</p>
          <p className="text-sm text-muted-foreground">Securely redirecting to Stripe. Don’t close this tab.</p>
        </div>
      );
    case 'login':
      if (onRequireLogin) return <RedirectToLogin onRequireLogin={onRequireLogin} />;
      return (
        <main className="h-full overflow-y-auto">
          <Suspense fallback={<Loading />}>
            <LoginScreen onLogin={() => void afterSignIn()} />
          </Suspense>
        </main>
      );
    case 'app':
      return (
        <Suspense fallback={<Loading />}>
          <SignedInApp />
        </Suspense>
      );
  }
}

export default App;
