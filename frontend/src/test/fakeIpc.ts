import type { VostrelIpc } from '@/platform/ipc';

type Command = (args: Record<string, unknown>) => unknown;

/**
 * A stand-in for the desktop shell's bridge: the store plugin over an in-memory file,
 * and app commands supplied by the test. Unknown commands reject like the shell does.
 */
export function fakeIpc(commands: Record<string, Command> = {}) {
  const file = new Map<string, unknown>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  let saves = 0;
  const store: Record<string, Command> = {
    'plugin:store|load': () => null,
    'plugin:store|get': (a) => (file.has(a.key as string) ? file.get(a.key as string) : null),
    'plugin:store|set': (a) => {
      file.set(a.key as string, structuredClone(a.value));
      return null;
    },
    'plugin:store|delete': (a) => file.delete(a.key as string),
    'plugin:store|clear': () => {
      file.clear();
      return null;
    },
    'plugin:store|save': () => {
      saves++;
      return null;
    },
  };
  const ipc: VostrelIpc = {
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const fn = commands[cmd] ?? store[cmd];
      if (!fn) throw `command ${cmd} not allowed`;
      return fn(args);
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  return {
    ipc,
    file,
    calls,
    commands,
    saves: () => saves,
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload)),
  };
}

export type FakeIpc = ReturnType<typeof fakeIpc>;

/** Loads a fresh module graph as the desktop host sees it (the bridge present at load). */
export async function asDesktop<T>(fake: FakeIpc, load: () => Promise<T>): Promise<T> {
  const { vi } = await import('vitest');
  vi.resetModules();
  window.__VOSTREL_IPC__ = fake.ipc;
  try {
    return await load();
  } finally {
    delete window.__VOSTREL_IPC__;
  }
}
