import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { App } from '@/app/App';
import { SignedInApp } from '@/app/boot';
import { Loading } from '@/ui/Loading';
import { storedToken, storedTokenNow } from './webSession';

// A visitor with a session is on the way into the signed-in application: its code loads
// beside this page's first render, not after the start sequence has read the session again.
if (storedTokenNow()) void SignedInApp.preload().catch(() => undefined);

export default function AppPage() {
  const navigate = useNavigate();
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const toLogin = useCallback(() => navigate('/login', { replace: true }), [navigate]);

  useEffect(() => {
    let live = true;
    void storedToken().then((token) => {
      if (!live) return;
      if (token) setSignedIn(true);
      else toLogin();
    });
    return () => {
      live = false;
    };
  }, [toLogin]);

  if (!signedIn) return <Loading />;
  return <App onRequireLogin={toLogin} />;
}
