import { useOrgStore, type Org } from './orgStore';

/** The organisation the settings screens manage, or null when none is active. */
export function useActiveOrg(): Org | null {
  return useOrgStore((s) => s.orgs.find((o) => o.id === s.activeOrgId) ?? null);
}
