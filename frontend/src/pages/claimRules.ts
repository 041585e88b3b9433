// The claim page's rules: where sign-in goes and comes back, and which organisations an
// agent may be claimed into.
import type { Org } from '@/features/orgs';

export function signInAddress(token: string, mode?: string): string {
  return `/login?${mode ? `mode=${mode}&` : ''}redirect=${encodeURIComponent(`/claim/${token}`)}`;
}

/** A personal workspace: `isPersonal` when the record has it, else the "u-" slug and "'s workspace" name. */
export function isPersonalWorkspace(org: Org): boolean {
  if (typeof org.isPersonal === 'boolean') return org.isPersonal;
  return typeof org.slug === 'string' && org.slug.startsWith('u-') && typeof org.name === 'string' && org.name.endsWith("'s workspace");
}

/** The organisations the user owns or runs, personal workspaces left out. */
export const claimTargets = (orgs: Org[]): Org[] => orgs.filter((o) => (o.role === 'owner' || o.role === 'admin') && !isPersonalWorkspace(o));
