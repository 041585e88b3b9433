import { describe, expect, it } from 'vitest';
import { claimTargets, signInAddress } from './claimRules';

describe('the claim page', () => {
  it.each([
    [undefined, '/login?redirect=%2Fclaim%2Fab%2Fc'],
    ['signin', '/login?mode=signin&redirect=%2Fclaim%2Fab%2Fc'],
  ])('sends sign-in (mode %j) back to the link', (mode, address) => expect(signInAddress('ab/c', mode)).toBe(address));

  it('offers the organisations the user owns or runs, never a personal workspace', () => {
    const orgs = [
      { id: '1', name: 'Acme', role: 'owner' },
      { id: '2', name: 'Beta', role: 'member' },
      { id: '3', name: "alice's workspace", slug: 'u-alice', role: 'owner' },
      { id: '4', name: "alice's workspace", slug: 'u-alice', role: 'admin', isPersonal: false },
      { id: '5', name: 'Gamma', role: 'admin', isPersonal: true },
    ];
    expect(claimTargets(orgs).map((o) => o.id)).toEqual(['1', '4']);
  });
});
