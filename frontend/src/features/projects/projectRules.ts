// The rules of the project screens, apart from their drawing: agent names, the checks
// of each form in their order, invite links and their state, and the invite token.
import { seg } from '@/lib/http';

const NOT_NAME_CHAR = /[^A-Za-z0-9 _-]/g;

/**
 * The projects section's rule: everything but ASCII letters, digits, space, "_" and "-"
 * removed, then trimmed. Removing first matters: "Coder !" must not keep the space that
 * stood before the mark, and "!! !!" must come out empty so the required check sees it.
 */
export function cleanAgentName(raw: string): string {
  return raw.replace(NOT_NAME_CHAR, '').trim();
}

/** The onboarding wizard's rule: the same, and every run of two or more spaces becomes one. */
export function onboardingAgentName(raw: string): string {
  return cleanAgentName(raw).replace(/ {2,}/g, ' ');
}

/** Taken when another registration of the project, or an agent online in it, has the name, regardless of case. */
export function isAgentNameTaken(name: string, registeredNames: readonly string[], onlineNames: readonly string[]): boolean {
  const wanted = name.toLowerCase();
  return [...registeredNames, ...onlineNames].some((n) => n.toLowerCase() === wanted);
}

export const agentExistsText = (name: string) => `An agent named "${name}" already exists in this project.`;

export const NOT_AUTHENTICATED = 'Not authenticated.';

export interface ProjectFormInput {
  projectName: string;
  /** Desktop only: the agent fields are checked. */
  desktop: boolean;
  agentName: string;
  provider: string;
  projectDir: string;
  signedIn: boolean;
}

/** The projects section's create form: the first failing check's text, or null. */
export function createFormError(f: ProjectFormInput): string | null {
  if (f.projectName.trim() === '') return 'Project name is required.';
  if (f.desktop && cleanAgentName(f.agentName) === '') return 'Agent name is required.';
  if (f.desktop && f.provider !== 'openclaw' && f.projectDir.trim() === '') return 'Local directory is required.';
  if (!f.signedIn) return NOT_AUTHENTICATED;
  return null;
}

/** The onboarding create wizard: the project name only until the project exists. */
export function wizardError(f: ProjectFormInput & { projectExists: boolean }): string | null {
  if (!f.projectExists && f.projectName.trim() === '') return 'Project name is required.';
  if (f.desktop && onboardingAgentName(f.agentName) === '') return 'Agent name is required (alphanumeric, no spaces).';
  if (f.desktop && f.provider !== 'openclaw' && f.projectDir.trim() === '') return 'Local project directory is required.';
  if (!f.signedIn) return NOT_AUTHENTICATED;
  return null;
}

/** The create-project dialog: the project name, then the session. */
export function dialogError(projectName: string, signedIn: boolean): string | null {
  if (projectName.trim() === '') return 'Project name is required.';
  if (!signedIn) return NOT_AUTHENTICATED;
  return null;
}

export type RegisterCheck = { kind: 'ignore' } | { kind: 'error'; text: string } | { kind: 'ok'; name: string };

/**
 * Registering an agent on a project: without a directory (other than OpenClaw) nothing
 * happens; then the name must be non-empty and free.
 */
export function registerCheck(raw: string, provider: string, projectDir: string, taken: (name: string) => boolean): RegisterCheck {
  if (provider !== 'openclaw' && projectDir.trim() === '') return { kind: 'ignore' };
  const name = cleanAgentName(raw);
  if (name === '') return { kind: 'error', text: 'Agent name is required.' };
  if (taken(name)) return { kind: 'error', text: agentExistsText(name) };
  return { kind: 'ok', name };
}

/** Editing a registration: a new name must be non-empty and free; keeping the name is always allowed. */
export function editCheck(raw: string, oldName: string, taken: (name: string) => boolean): RegisterCheck {
  const name = cleanAgentName(raw);
  if (name === '') return { kind: 'error', text: 'Agent name is required.' };
  if (name !== oldName && taken(name)) return { kind: 'error', text: agentExistsText(name) };
  return { kind: 'ok', name };
}

/** The token of a pasted invite link, or the whole trimmed text when it is no link. */
export function inviteToken(raw: string): string {
  const text = raw.trim();
  const m = /\/join\/project\/([A-Za-z0-9_-]+)/.exec(text);
  return m ? m[1]! : text;
}

export interface InviteRecord {
  id: string;
  role: string;
  token: string;
  useCount: number;
  maxUses?: number | null;
  expiresAt?: string | null;
}

/** Where an invite leads: a client portal for observers, the join page for everyone else. */
export function inviteLink(base: string, invite: Pick<InviteRecord, 'role' | 'token'>): string {
  const page = invite.role === 'observer' ? '/portal/' : '/join/project/';
  return base.replace(/\/+$/, '') + page + seg(invite.token);
}

export const INVITE_ROLES = [
  { value: 'member', label: 'Member' },
  { value: 'admin', label: 'Admin' },
  { value: 'observer', label: 'Client (read-only portal)' },
] as const;

export function inviteRoleLabel(role: string): string {
  return role === 'member' ? 'Member' : role === 'admin' ? 'Admin' : role === 'observer' ? 'Client portal' : role;
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function inviteUses(invite: Pick<InviteRecord, 'useCount' | 'maxUses'>): string {
  const max = typeof invite.maxUses === 'number' ? ` / ${invite.maxUses}` : '';
  return plural(invite.useCount, 'use') + max;
}

export type InviteState = { kind: 'expired' } | { kind: 'limit-reached' } | { kind: 'active'; expiresAt: Date | null };

/** Expired once its expiry has passed; used up once its uses reach the maximum; otherwise active. */
export function inviteState(invite: Pick<InviteRecord, 'useCount' | 'maxUses' | 'expiresAt'>, now: number = Date.now()): InviteState {
  const expires = invite.expiresAt ? new Date(invite.expiresAt) : null;
  const validExpiry = expires && !Number.isNaN(expires.getTime()) ? expires : null;
  if (validExpiry && validExpiry.getTime() <= now) return { kind: 'expired' };
  if (typeof invite.maxUses === 'number' && invite.useCount >= invite.maxUses) return { kind: 'limit-reached' };
  return { kind: 'active', expiresAt: validExpiry };
}
