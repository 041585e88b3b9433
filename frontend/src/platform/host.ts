import type { VostrelIpc } from './ipc';
import './ipc';

// Decided once, when the entry module graph loads: the shell injects its bridge at
// document start, so a late arrival would mean something else is imitating it.
const bridge: VostrelIpc | undefined =
  typeof window !== 'undefined' ? window.__VOSTREL_IPC__ : undefined;

export const isDesktop: boolean = bridge !== undefined;

/** The desktop bridge; throws on the web host, where no caller should reach it. */
export function desktopIpc(): VostrelIpc {
  if (!bridge) throw new Error('The desktop bridge is not available in a browser.');
  return bridge;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return desktopIpc().invoke(cmd, args) as Promise<T>;
}
