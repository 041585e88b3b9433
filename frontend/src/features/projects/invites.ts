// Invitation links, an organisation's or a project's: how each is read and accepted. The
// browser host's invitation page asks before sign-in, so the base URL comes from the page.
import { send, type ServiceResponse } from '@/lib/http';

export interface Invite {
  name: string;
  description: string | null;
  role: string;
  expired: boolean;
  exhausted: boolean;
}

export interface InviteKind {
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

export const ORG_INVITE: InviteKind = {
  route: (t) => `/api/invites/${encodeURIComponent(t)}`,
  read: (b) => ({ name: text(b.orgName), description: null, role: text(b.role), expired: b.expired === true, exhausted: b.exhausted === true }),
  emblem: 'logo',
  joinLabel: 'Join Organization',
};

export const PROJECT_INVITE: InviteKind = {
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

/** The invitation behind a link; anyone may read it. */
export const fetchInvite = (baseUrl: string, kind: InviteKind, token: string): Promise<ServiceResponse> => send(baseUrl, kind.route(token));

/** Accepts the invitation with the session token the page signed in with. */
export const acceptInvite = (baseUrl: string, kind: InviteKind, token: string, sessionToken: string): Promise<ServiceResponse> =>
  send(baseUrl, `${kind.route(token)}/accept`, { method: 'POST', token: sessionToken });
