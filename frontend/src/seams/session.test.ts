import { beforeEach, describe, expect, it, vi } from 'vitest';

// The actions are module state: each test takes a fresh copy.
let session: typeof import('./session');
beforeEach(async () => {
  vi.resetModules();
  session = await import('./session');
});

describe('session actions', () => {
  it('reach what the application registered, with their arguments', async () => {
    const calls: unknown[] = [];
    session.registerSessionActions({
      signOut: async (options) => void calls.push(['signOut', options]),
      signOutEverywhere: async () => void calls.push(['signOutEverywhere']),
      replaceToken: async (token) => void calls.push(['replaceToken', token]),
    });
    await session.signOut({ flushHistory: false });
    await session.signOutEverywhere();
    await session.replaceToken('t2');
    expect(calls).toEqual([['signOut', { flushHistory: false }], ['signOutEverywhere'], ['replaceToken', 't2']]);
  });

  it('refuse to run when nothing is registered, and an action is registered once', () => {
    expect(() => session.signOut()).toThrow('session action "signOut" is not registered');
    session.registerSessionActions({ signOut: async () => undefined });
    expect(() => session.registerSessionActions({ signOut: async () => undefined })).toThrow(/registered twice/);
  });
});
