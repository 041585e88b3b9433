import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { App } from '@/app/App';
import { Loading } from '@/ui/Loading';
import { storedToken } from './webSession';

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
