import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { send, serviceErrorOf, unwrap } from '@/lib/http';
import { LoginScreen } from '@/features/auth/LoginScreen';
import { Logo } from '@/ui/Logo';
import { useAuthStore } from '@/features/auth/authStore';
import { Button } from '@/ui/Button';
import { ErrorLine } from '@/ui/Field';
import { FullScreenMessage } from '@/ui/Loading';
import { pageBaseUrl } from './webSession';
import { readStoredAuth } from '@/app/boot';
import { storage } from '@/platform/storage';

interface Invite {
  name: string;
  description: string | null;
  role: string;
  expired: boolean;
  exhausted: boolean;
}

interface InviteKind {
  /** Path of the invitation below /api/invites/, token appended (already encoded). */
  route: (token: string) => string;
  read: (body: Record<string, unknown>) => Invite;
  emblem: 'logo' | 'chat';
  joinLabel: string;
  /** What to do instead of joining: a client (observer) follows the project in the portal. */
  portalInstead?: (invite: Invite) => boolean;
  portalOnConflict?: boolean;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

const ORG: InviteKind = {
  route: (t) => `/api/invites/${encodeURIComponent(t)}`,
  read: (b) => ({ name: text(b.orgName), description: null, role: text(b.role), expired: b.expired === true, exhausted: b.exhausted === true }),
  emblem: 'logo',
  joinLabel: 'Join Organization',
};

const PROJECT: InviteKind = {
  route: (t) => `/api/invites/project/${encodeURIComponent(t)}`,
  read: (b) => ({
    name: text(b.projectName),
    description: typeof b.projectDescription === 'string' && b.projectDescription !== '' ? b.projectDescription : null,
    role: text(b.role),
    expired: b.expired === true,
    exhausted: b.exhausted === true,
  }),
  emblem: 'chat',
  joinLabel: 'Join Project',
  portalInstead: (i) => i.role === 'observer',
  portalOnConflict: true,
};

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
        const res = await send(pageBaseUrl(), kind.route(token));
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
      const res = await send(pageBaseUrl(), `${kind.route(token)}/accept`, { method: 'POST', token: sessionToken });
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
        <p className="text-4xl">❌</p>
        <p>{loadError}</p>
        {goHome}
      </div>
    );
  }
  if (!invite) return null;

  const heading = (
    <>
      <p className="text-sm text-muted-foreground">You've been invited to join</p>
      <p className="text-xl font-semibold">{invite.name}</p>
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
        <p className="text-4xl">✅</p>
        <p className="text-xl font-semibold">Welcome to {invite.name}!</p>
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
  return <InvitePage kind={ORG} />;
}

export function ProjectInvitePage() {
  return <InvitePage kind={PROJECT} />;
}
