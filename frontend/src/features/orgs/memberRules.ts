// The organisation section's rules: invitation expiry choices and what they send,
// the state and summary line of an invitation, the link it copies, and who may
// remove whom.

export type OrgRole = 'owner' | 'admin' | 'member';

export interface Member {
  userId: string;
  username: string;
  role: OrgRole | string;
}

export interface Invitation {
  id: string;
  token: string;
  role: string;
  useCount: number;
  maxUses: number | null;
  expiresAt: string | null;
}

export const EXPIRY_CHOICES = [
  { value: 'none', label: 'Never', hours: undefined },
  { value: '24h', label: '24 hours', hours: 24 },
  { value: '7d', label: '7 days', hours: 168 },
  { value: '30d', label: '30 days', hours: 720 },
] as const;

export type ExpiryChoice = (typeof EXPIRY_CHOICES)[number]['value'];

/** The creation body: `expiresInHours` is left out for "Never". */
export function invitationBody(role: string, expiry: ExpiryChoice): { role: string; expiresInHours?: number } {
  const hours = EXPIRY_CHOICES.find((c) => c.value === expiry)?.hours;
  return hours === undefined ? { role } : { role, expiresInHours: hours };
}

export const isAdminRole = (role: unknown): boolean => role === 'owner' || role === 'admin';

export function invitationState(invite: Pick<Invitation, 'useCount' | 'maxUses' | 'expiresAt'>, now: number) {
  const expiry = invite.expiresAt === null ? NaN : Date.parse(invite.expiresAt);
  const expired = !Number.isNaN(expiry) && expiry < now;
  const usedUp = typeof invite.maxUses === 'number' && invite.maxUses !== 0 && invite.useCount >= invite.maxUses;
  return { expired, usedUp };
}

/** "member · 3 uses / 3 · Expires Dec 20" and the dimmed row's marker. */
export function invitationSummary(invite: Invitation, now: number, locale?: string): { line: string; marker: string | null } {
  const { expired, usedUp } = invitationState(invite, now);
  const uses = `${invite.useCount} use${invite.useCount === 1 ? '' : 's'}` + (invite.maxUses !== null ? ` / ${invite.maxUses}` : '');
  const expiry =
    invite.expiresAt === null
      ? 'No expiry'
      : expired
        ? 'Expired'
        : `Expires ${new Date(invite.expiresAt).toLocaleDateString(locale, { month: 'short', day: 'numeric' })}`;
  return { line: `${invite.role} · ${uses} · ${expiry}`, marker: expired ? '(expired)' : usedUp ? '(limit reached)' : null };
}

export const invitationLink = (origin: string, token: string): string => `${origin.replace(/\/+$/, '')}/invite/${encodeURIComponent(token)}`;

/** "Remove" is an administrator's, never on their own row nor on an owner's. */
export function canRemove(member: Member, selfId: string | null, viewerIsAdmin: boolean): boolean {
  return viewerIsAdmin && member.userId !== selfId && member.role !== 'owner';
}

export const initialCap = (s: string): string => (s ? s[0]!.toUpperCase() + s.slice(1) : s);

export function readMembers(v: unknown): Member[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((m): m is Record<string, unknown> => typeof m === 'object' && m !== null)
    .map((m) => ({ userId: String(m.userId ?? ''), username: String(m.username ?? ''), role: String(m.role ?? 'member') }));
}

export function readInvitations(v: unknown): Invitation[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((i): i is Record<string, unknown> => typeof i === 'object' && i !== null)
    .map((i) => ({
      id: String(i.id ?? ''),
      token: String(i.token ?? ''),
      role: String(i.role ?? 'member'),
      useCount: typeof i.useCount === 'number' ? i.useCount : 0,
      maxUses: typeof i.maxUses === 'number' ? i.maxUses : null,
      expiresAt: typeof i.expiresAt === 'string' ? i.expiresAt : null,
    }));
}
