// The signed-in application: every feature's registrations, what the root draws around the
// shell, and the session's half of the start sequence. The start sequence (./boot) loads
// this once a session exists, so the sign-in screen's page holds none of it.
import './features';
import { lazy, Suspense, useState } from 'react';
import { useStartState } from './startState';
import { TermsGate } from '@/features/auth';
import { Button } from '@/ui/Button';
import { Loading } from '@/ui/Loading';

export { afterSignIn, resumeSession } from './session';

const AppShell = lazy(() => import('./AppShell').then((m) => ({ default: m.AppShell })));

function LoadErrorBanner({ text }: { text: string }) {
  const [hidden, setHidden] = useState(false);
  if (hidden) return null;
  return (
    <div role="alert" className="flex items-center gap-3 bg-destructive/20 px-4 py-2 text-sm">
      <span className="flex-1">{text}</span>
      <Button size="sm" variant="outline" onClick={() => window.location.reload()}>
        Retry
      </Button>
      <Button size="sm" variant="ghost" aria-label="Dismiss" onClick={() => setHidden(true)}>
        ×
      </Button>
    </div>
  );
}

/** The shell, the start's load error above it, and the Terms gate over it. */
export function SignedInApp() {
  const loadError = useStartState((s) => s.loadError);
  return (
    <div className="flex h-full flex-col">
      {loadError && <LoadErrorBanner text={loadError} />}
      <div className="min-h-0 flex-1">
        <Suspense fallback={<Loading />}>
          <AppShell />
        </Suspense>
      </div>
      <TermsGate />
    </div>
  );
}
