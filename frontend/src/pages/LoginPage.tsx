import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { LoginScreen, PENDING_CHECKOUT_KEY } from '@/features/auth';
import { session } from '@/platform/storage';
import { Loading } from '@/ui/Loading';
import { safeRedirect, storedToken, storedTokenNow } from './webSession';

export default function LoginPage() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  // Signed out is known at once, so the sign-in screen is in the first render; with a stored
  // session the check below sends the user on, as it always does.
  const [checked, setChecked] = useState(() => storedTokenNow() === null);
  const redirect = safeRedirect(params.get('redirect'));
  const plan = params.get('plan');
  const mode = params.get('mode');

  useEffect(() => {
    let live = true;
    void storedToken().then((token) => {
      if (!live) return;
      if (token) {
        if (plan) session.set(PENDING_CHECKOUT_KEY, plan);
        navigate(redirect, { replace: true });
      } else {
        setChecked(true);
      }
    });
    return () => {
      live = false;
    };
  }, [navigate, plan, redirect]);

  if (!checked) return <Loading />;
  const initialMode = mode === 'register' ? 'register' : mode === 'signin' ? 'signin' : plan ? 'register' : 'signin';
  return (
    <LoginScreen initialMode={initialMode} pendingPlanId={plan} onLogin={() => navigate(redirect, { replace: true })} />
  );
}
