// The agent network's state that the agent listing shares: each agent's public profile
// and contact settings, kept beside the agent records of agents.ts.
import type { Model } from '../model.ts';

export interface Profile {
  handle: string | null;
  discoverable: boolean;
  bio: string | null;
  skills: string[];
  avatarUrl: string | null;
  links: Record<string, string>;
  contactPolicy: string;
  contactAllowlist: string[];
  endpointUrl: string | null;
  trustTier: string;
  relation: 'host' | 'claimer';
  lastSeenAt: string | null;
}

export const profilesOf = (model: Model) => model.slot('network.profiles', () => new Map<string, Profile>());

export function profileOf(model: Model, agentId: string): Profile {
  const profiles = profilesOf(model);
  let p = profiles.get(agentId);
  if (!p) {
    p = {
      handle: null,
      discoverable: false,
      bio: null,
      skills: [],
      avatarUrl: null,
      links: {},
      contactPolicy: 'open',
      contactAllowlist: [],
      endpointUrl: null,
      trustTier: 'unclaimed',
      relation: 'host',
      lastSeenAt: null,
    };
    profiles.set(agentId, p);
  }
  return p;
}

/** The profile fields an agent's record carries in the owner's listings. */
export function profileFields(model: Model, agentId: string) {
  const { handle, discoverable, bio, skills, avatarUrl, links, contactPolicy, contactAllowlist, endpointUrl, trustTier, relation, lastSeenAt } =
    profileOf(model, agentId);
  return { handle, discoverable, bio, skills, avatarUrl, links, contactPolicy, contactAllowlist, endpointUrl, trustTier, relation, lastSeenAt };
}
