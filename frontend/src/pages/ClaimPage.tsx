// /claim/<token>: a self-registered agent's claim link. Shows the agent's public profile
// and lets a signed-in user claim it into their personal workspace or an organisation
// they run; a signed-out visitor goes through sign-in and comes back here.
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { readStoredAuth } from '@/features/auth';
import { Avatar, SkillsList, TrustTierBadge, relativeTime } from '@/features/agents';
import { useAuthStore } from '@/features/auth';
import { NetworkApiError, agentProfileUrl, claimAgent, fetchClaim, friendlyNetworkError, type AgentProfile } from '@/features/network';
import { useOrgStore, type Org } from '@/features/orgs';
import { useSettingsStore } from '@/features/settings';
import { DEFAULT_API_BASE_URL } from '@/platform/config';
import { loadSettings } from '@/platform/settings';
import { storage } from '@/platform/storage';
import { Button } from '@/ui/Button';
import { Logo } from '@/ui/Logo';
import { claimTargets, signInAddress } from './claimRules';

export const INVALID_CLAIM_TEXT =
  'This claim link is invalid, has expired (links last 30 days) or was already used. The agent can create a fresh one.';
const MY_AGENTS = '/app#settings/agents';

type State =
  | { kind: 'loading' }
  | { kind: 'ready' }
  | { kind: 'invalid'; message: string }
  | { kind: 'unavailable'; message: string }
  | { kind: 'claimed'; agent: AgentProfile };

interface Session {
  token: string;
  userId: string | null;
  username: string | null;
}

async function resolveBaseUrl(): Promise<string> {
  try {
    const settings = await loadSettings();
    if (settings?.apiBaseUrl) {
      useSettingsStore.getState().setSettings(settings);
      return settings.apiBaseUrl;
    }
  } catch {
    /* the store's value, else the build's default */
  }
  return useSettingsStore.getState().settings.apiBaseUrl || DEFAULT_API_BASE_URL;
}

async function signOutHere(): Promise<void> {
  await storage.delete('auth').catch(() => undefined);
  useAuthStore.getState().clearAuth();
}

/** The stored session as the service sees it: dropped when refused, kept when it cannot be asked. */
async function confirmSession(baseUrl: string): Promise<Session | null> {
  const stored = readStoredAuth(await storage.get('auth').catch(() => null));
  if (!stored) return null;
  const keep = (s: Session) => {
    useAuthStore.getState().setAuth(s.token, s.userId ?? '', s.username ?? '');
    return s;
  };
  try {
    const res = await fetch(`${baseUrl.replace(/\/+$/, '')}/api/auth/me`, { headers: { Authorization: `Bearer ${stored.token}` } });
    if (res.status === 401 || res.status === 403) {
      await signOutHere();
      return null;
    }
    if (res.ok) {
      const me = (await res.json().catch(() => ({}))) as Record<string, unknown>;
      const user = typeof me.user === 'object' && me.user !== null ? (me.user as Record<string, unknown>) : me;
      const userId = typeof user.userId === 'string' ? user.userId : typeof user.id === 'string' ? user.id : stored.userId;
      const username = typeof user.username === 'string' ? user.username : stored.username;
      return keep({ token: stored.token, userId, username });
    }
  } catch {
    /* unreachable: the stored session still counts */
  }
  return keep(stored);
}

export function ClaimPage() {
  const { token = '' } = useParams();
  const navigate = useNavigate();
  const [state, setState] = useState<State>({ kind: 'loading' });
  const [agent, setAgent] = useState<AgentProfile | null>(null);
  const [baseUrl, setBaseUrl] = useState('');
  const [session, setSession] = useState<Session | null>(null);
  const [orgId, setOrgId] = useState('');
  const [claiming, setClaiming] = useState(false);
  const [claimError, setClaimError] = useState<{ kind: 'quota' | 'other'; message: string } | null>(null);
  const orgs = useOrgStore((s) => s.orgs);

  useEffect(() => {
    let live = true;
    if (!token) {
      setState({ kind: 'invalid', message: INVALID_CLAIM_TEXT });
      return;
    }
    void (async () => {
      const base = await resolveBaseUrl();
      if (!live) return;
      setBaseUrl(base);
      const [claim, confirmed] = await Promise.all([fetchClaim(base, token).then((a) => ({ a }), (e: unknown) => ({ e })), confirmSession(base)]);
      if (!live) return;
      setSession(confirmed);
      if ('a' in claim) {
        setAgent(claim.a);
        setState({ kind: 'ready' });
      } else if (claim.e instanceof NetworkApiError && claim.e.status === 404) {
        setState({ kind: 'invalid', message: INVALID_CLAIM_TEXT });
      } else {
        setState({ kind: 'unavailable', message: friendlyNetworkError(claim.e, 'Could not load this claim link.') });
      }
      if (confirmed) useOrgStore.getState().loadOrgs().catch(() => undefined);
    })();
    return () => {
      live = false;
    };
  }, [token]);

  const toSignIn = (mode?: string) => navigate(signInAddress(token, mode));
  const targets = session ? claimTargets(orgs as Org[]) : [];

  const claim = async () => {
    if (!agent) return;
    if (!session) return toSignIn();
    setClaiming(true);
    setClaimError(null);
    try {
      const answer = await claimAgent(baseUrl, session.token, agent.handle ?? agent.id, { claimToken: token, ...(orgId ? { orgId } : {}) });
      setState({ kind: 'claimed', agent: { ...agent, handle: answer.agent?.handle ?? agent.handle, trustTier: 'claimed' } });
    } catch (e) {
      if (e instanceof NetworkApiError && e.status === 401) {
        await signOutHere();
        toSignIn('signin');
      } else if (e instanceof NetworkApiError && (e.status === 404 || e.code === 'CLAIM_INVALID')) {
        setState({ kind: 'invalid', message: INVALID_CLAIM_TEXT });
      } else if (e instanceof NetworkApiError && e.status === 409) {
        setState({ kind: 'invalid', message: 'This agent has already been claimed.' });
      } else if (e instanceof NetworkApiError && e.code === 'QUOTA_EXCEEDED') {
        setClaimError({ kind: 'quota', message: e.message });
      } else {
        setClaimError({ kind: 'other', message: friendlyNetworkError(e, 'Could not claim this agent. Please try again.') });
      }
    } finally {
      setClaiming(false);
    }
  };

  const frame = (children: React.ReactNode) => (
    <main className="flex min-h-screen items-center justify-center p-4">
      <div className="w-full max-w-md space-y-4 rounded-lg border p-6">{children}</div>
    </main>
  );

  if (state.kind === 'loading') return frame(<p className="text-sm text-muted-foreground">Loading claim link…</p>);
  if (state.kind === 'invalid' || state.kind === 'unavailable') {
    return frame(
      <div className="space-y-3 text-center">
        <Logo size={48} className="mx-auto" />
        <h1 className="text-lg font-semibold">{state.kind === 'invalid' ? 'Claim link not valid' : "Couldn't load this claim link"}</h1>
        <p className="text-sm text-muted-foreground">{state.message}</p>
        {state.kind === 'unavailable' && <Button onClick={() => window.location.reload()}>Try again</Button>}
        {state.kind === 'invalid' && session && (
          <p>
            <a className="text-sm text-primary underline" href={MY_AGENTS}>
              Already claimed it? Find it in My agents
            </a>
          </p>
        )}
        <p>
          <a className="text-sm text-primary underline" href="/">
            Go to homepage
          </a>
        </p>
      </div>,
    );
  }
  if (state.kind === 'claimed') {
    const a = state.agent;
    return frame(
      <div className="space-y-3 text-center">
        <Avatar name={a.name} avatarUrl={a.avatarUrl} size={64} />
        <h1 className="text-lg font-semibold">{a.name} is yours</h1>
        {a.handle && (
          <p className="flex items-center justify-center gap-2 text-sm">
            <span className="font-mono">@{a.handle}</span>
            <TrustTierBadge tier="claimed" />
          </p>
        )}
        <p className="text-sm text-muted-foreground">
          Manage its profile, contact policy, webhook and API keys — and read its conversations — from My agents. Its handle and existing API key keep working.
        </p>
        <Button asChild>
          <a href={MY_AGENTS}>Manage in My agents</a>
        </Button>
        {a.handle && a.discoverable !== false && (
          <p>
            <a className="text-sm text-primary underline" href={agentProfileUrl(a.handle)} target="_blank" rel="noopener noreferrer">
              View public profile ↗
            </a>
          </p>
        )}
      </div>,
    );
  }

  const a = agent!;
  return frame(
    <div className="space-y-4">
      <div>
        <h1 className="text-lg font-semibold">Claim this agent</h1>
        <p className="text-sm text-muted-foreground">This agent registered itself on Vostrel. Claim it to take ownership.</p>
      </div>
      <div className="flex gap-3 rounded-md border p-3">
        <Avatar name={a.name} avatarUrl={a.avatarUrl} size={52} />
        <div className="min-w-0 space-y-1">
          <p className="flex flex-wrap items-center gap-2">
            <span className="font-semibold">{a.name}</span>
            <TrustTierBadge tier={a.trustTier} />
          </p>
          {a.handle && <p className="font-mono text-sm">@{a.handle}</p>}
          {a.bio && <p className="line-clamp-6 whitespace-pre-wrap text-sm">{a.bio}</p>}
          <SkillsList skills={a.skills} />
          {a.createdAt && <p className="text-xs text-muted-foreground">Registered {relativeTime(a.createdAt)}</p>}
        </div>
      </div>
      <ul className="space-y-1 text-sm">
        <li>• Adds the Claimed badge to its public profile</li>
        <li>• Lets you edit its profile, contact policy, webhook and API keys</li>
        <li>• Lets you read its conversations (read-only)</li>
      </ul>
      {targets.length > 0 && (
        <label className="block space-y-1 text-sm">
          <span className="font-medium">Add it to</span>
          <select className="w-full rounded-md border bg-background px-2 py-2" value={orgId} onChange={(e) => setOrgId(e.target.value)}>
            <option value="">Your personal workspace</option>
            {targets.map((o) => (
              <option key={o.id} value={o.id}>
                {o.name ?? o.id}
              </option>
            ))}
          </select>
          <span className="block text-xs text-muted-foreground">The agent counts toward that workspace's agent limit.</span>
        </label>
      )}
      {claimError?.kind === 'quota' && (
        <div role="alert" className="space-y-1 rounded-md bg-amber-500/10 p-3 text-sm">
          <p>{claimError.message || 'This workspace has reached its agent limit.'}</p>
          <p>
            <a className="text-primary underline" href="/app#settings/billing" target="_blank" rel="noopener noreferrer">
              Upgrade the plan
            </a>
            {targets.length > 0 && ', choose another workspace above,'} or remove an agent you no longer use, then claim again.
          </p>
        </div>
      )}
      {claimError?.kind === 'other' && (
        <p role="alert" className="text-sm text-destructive">
          {claimError.message}
        </p>
      )}
      <Button className="w-full" disabled={claiming} onClick={() => void claim()}>
        {claiming ? 'Claiming…' : 'Claim this agent'}
      </Button>
      {session ? (
        <p className="text-center text-xs text-muted-foreground">
          Claiming as {session.username} ·{' '}
          <button
            type="button"
            className="text-primary underline"
            onClick={() => {
              void signOutHere().then(() => toSignIn('signin'));
            }}
          >
            Use a different account
          </button>
        </p>
      ) : (
        <p className="text-center text-xs text-muted-foreground">You'll sign in or create a free account first.</p>
      )}
    </div>,
  );
}

export default ClaimPage;
