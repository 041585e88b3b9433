import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { serviceErrorOf, unwrap } from '@/lib/http';
import { acceptInvite, fetchInvite, ORG_INVITE, PROJECT_INVITE, type Invite, type InviteKind } from '@/features/projects';
import { LoginScreen } from '@/features/auth';
import { Logo } from '@/ui/Logo';
import { useAuthStore } from '@/features/auth';
import { Button } from '@/ui/Button';
import { ErrorLine } from '@/ui/Field';
import { FullScreenMessage } from '@/ui/Loading';
import { pageBaseUrl } from './webSession';
import { readStoredAuth } from '@/features/auth';
import { storage } from '@/platform/storage';

function InvitePage({ kind }: { kind: InviteKind }) {
  const { token = '' } = useParams();
  const navigate = useNavigate();
  const [invite, setInvite] = useState<Invite | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [needSignIn, setNeedSignIn] = useState(false);
  const [joining, setJoining] = useState(false);
  const [joinError, setJoinError] = useState<string | null>(null);
  const [joined, setJoined] = useState(false);
  const toPortal = () => navigate(`/portal/${encodeURIComponent(token)}`, { replace: true });

  useEffect(() => {
    let live = true;
    void (async () => {
      // The stored session is the one this page joins with.
      const stored = readStoredAuth(await storage.get('auth').catch(() => null));
      if (stored && !useAuthStore.getState().token) {
        useAuthStore.getState().setAuth(stored.token, stored.userId ?? '', stored.username ?? '');
      }
      if (!stored && live) setNeedSignIn(true);
      try {
        const res = await fetchInvite(pageBaseUrl(), kind, token);
        const body = unwrap<unknown>(res.json);
        if (!live) return;
        if (!res.ok || typeof body !== 'object' || body === null) {
          setLoadError('Invalid or expired invite link.');
        } else {
          const inv = kind.read(body as Record<string, unknown>);
          if (kind.portalInstead?.(inv)) {
            toPortal();
            return;
          }
          setInvite(inv);
        }
      } catch {
        if (live) setLoadError('Could not load invite. Check your connection.');
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [token]);

  useEffect(() => {
    if (!joined) return;
    const t = setTimeout(() => navigate('/app', { replace: true }), 1500);
    return () => clearTimeout(t);
  }, [joined, navigate]);

  async function join() {
    const sessionToken = useAuthStore.getState().token;
    if (!sessionToken) {
      setNeedSignIn(true);
      return;
    }
    setJoining(true);
    setJoinError(null);
    try {
      const res = await acceptInvite(pageBaseUrl(), kind, token, sessionToken);
      if (res.status === 409 && kind.portalOnConflict) {
        toPortal();
        return;
      }
      if (!res.ok) {
        setJoinError(serviceErrorOf(res.json).message || 'Failed to accept invite.');
      } else if (res.json === undefined && res.text !== '') {
        setJoinError('Network error. Please try again.');
      } else {
        setJoined(true);
      }
    } catch {
      setJoinError('Network error. Please try again.');
    } finally {
      setJoining(false);
    }
  }

  if (loading) return <FullScreenMessage text="Loading invite…" />;

  const goHome = (
    <Button variant="ghost" onClick={() => window.location.assign('/')}>
      Go to homepage
    </Button>
  );

  if (loadError && !invite) {
    return (
      <div className="flex min-h-screen flex-col items-center justify-center gap-3 p-6 text-center">
        <p className="text-4xl" aria-hidden>
          ❌
        </p>
        <h1 className="text-base font-normal">{loadError}</h1>
        {goHome}
      </div>
    );
  }
  if (!invite) return null;

  const heading = (
    <>
      <p className="text-sm text-muted-foreground">You've been invited to join</p>
      <h1 className="text-xl font-semibold">{invite.name}</h1>
      {invite.description && <p className="text-sm text-muted-foreground">{invite.description}</p>}
      <p className="text-sm text-muted-foreground">as {invite.role}</p>
    </>
  );

  if (needSignIn) {
    return (
      <div className="flex min-h-screen flex-col items-center gap-4 p-6">
        <div className="w-full max-w-md space-y-1 rounded-lg border bg-card p-4 text-center">
          {heading}
          <p className="pt-2 text-sm">Sign in or create an account to continue.</p>
        </div>
        <LoginScreen onLogin={() => setNeedSignIn(false)} />
      </div>
    );
  }

  if (joined) {
    return (
      <div className="flex min-h-screen flex-col items-center justify-center gap-3 p-6 text-center">
        <p className="text-4xl" aria-hidden>
          ✅
        </p>
        <h1 className="text-xl font-semibold">Welcome to {invite.name}!</h1>
        <p className="text-sm text-muted-foreground">Redirecting to the app…</p>
      </div>
    );
  }

  return (
    <div className="flex min-h-screen items-center justify-center p-6">
      <div className="w-full max-w-md space-y-3 rounded-lg border bg-card p-6 text-center">
        <div className="flex justify-center">{kind.emblem === 'logo' ? <Logo size={56} /> : <span className="text-5xl">💬</span>}</div>
        {heading}
        {invite.expired ? (
          <p className="text-sm text-destructive">This invite has expired.</p>
        ) : invite.exhausted ? (
          <p className="text-sm text-destructive">This invite has reached its usage limit.</p>
        ) : (
          <Button className="w-full" disabled={joining} onClick={() => void join()}>
            {joining ? 'Joining…' : kind.joinLabel}
          </Button>
        )}
        <ErrorLine text={joinError} />
        {goHome}
      </div>
    </div>
  );
}

export function OrgInvitePage() {
  return <InvitePage kind={ORG_INVITE} />;
}

export function ProjectInvitePage() {
  return <InvitePage kind={PROJECT_INVITE} />;
}
