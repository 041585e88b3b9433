import { beforeEach, describe, expect, it, vi } from 'vitest';

// The registries are module state: each test takes a fresh copy.
let slots: typeof import('./slots');
beforeEach(async () => {
  vi.resetModules();
  slots = await import('./slots');
});

/** An effect that logs its start and its cleanup. */
function logged(name: string, log: string[]) {
  return () => {
    log.push(`start ${name}`);
    return () => void log.push(`stop ${name}`);
  };
}

describe('root effects', () => {
  it('start with the root, and those the features register later start at once, until the root stops them', () => {
    const log: string[] = [];
    slots.registerRootEffect(logged('early', log));
    const stop = slots.runRootEffects();
    expect(log).toEqual(['start early']);
    // The features arrive once a session exists, with the root long mounted.
    slots.registerRootEffect(logged('late', log));
    expect(log).toEqual(['start early', 'start late']);
    stop();
    expect(log).toEqual(['start early', 'start late', 'stop early', 'stop late']);
    // Registered with no root mounted: waits for the next one.
    slots.registerRootEffect(logged('unmounted', log));
    expect(log).toHaveLength(4);
    slots.runRootEffects();
    expect(log.slice(4)).toEqual(['start early', 'start late', 'start unmounted']);
  });

  it('a root stopped after the next one mounted leaves the new one running', () => {
    const log: string[] = [];
    // Strict mode in development: mount, unmount and mount again, in any order of cleanups.
    const first = slots.runRootEffects();
    const second = slots.runRootEffects();
    first();
    slots.registerRootEffect(logged('late', log));
    expect(log).toEqual(['start late']);
    second();
    expect(log).toEqual(['start late', 'stop late']);
  });

  it('an effect registered twice starts once', () => {
    const log: string[] = [];
    const effect = logged('once', log);
    slots.runRootEffects();
    slots.registerRootEffect(effect);
    expect(() => slots.registerRootEffect(effect)).toThrow('root effect entry is registered twice');
    expect(log).toEqual(['start once']);
  });
});
