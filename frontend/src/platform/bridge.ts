import { desktopIpc, invoke, isDesktop } from './host';
import { runBeforeClose } from './beforeClose';
import { storage } from './storage';
import { logger } from '@/lib/log';

const log = logger('platform');

export const AGENT_EVENTS = ['agent-chunk', 'agent-session', 'agent-auth-fallback', 'agent-usage'] as const;
export type AgentEventName = (typeof AGENT_EVENTS)[number];

const agentKeyEntry = (agentId: string) => `agent_key:${agentId}`;

// Texts with which the back end refuses the input itself; no credential store was asked.
const REFUSED_INPUT = ['not a Vostrel API key', 'agent_id must be a UUID'];

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function isRefusedAgentKeyInput(e: unknown): boolean {
  const text = errorText(e);
  return REFUSED_INPUT.some((t) => text.includes(t));
}

export async function getAgentKey(agentId: string): Promise<string | null> {
  if (!isDesktop) return null;
  try {
    const key = await invoke<string | null>('get_agent_key', { agentId });
    if (typeof key === 'string' && key !== '') return key;
  } catch (e) {
    log.warn('credential store unavailable for agent keys:', errorText(e));
  }
  const copy = await storage.get(agentKeyEntry(agentId)).catch(() => null);
  return typeof copy === 'string' && copy !== '' ? copy : null;
}

/**
 * Stores an agent's network key in the credential store; while that store is unavailable
 * the key is kept in the app store instead. A key or id the back end refuses as malformed
 * is the caller's error, not a store failure: it is rethrown and nothing is kept.
 */
export async function setAgentKey(agentId: string, key: string | null): Promise<void> {
  if (!isDesktop) return;
  try {
    await invoke('set_agent_key', { agentId, key });
  } catch (e) {
    if (isRefusedAgentKeyInput(e)) throw new Error(errorText(e));
    log.warn('credential store unavailable; keeping the agent key in the app store:', errorText(e));
    if (key === null) await storage.delete(agentKeyEntry(agentId));
    else await storage.set(agentKeyEntry(agentId), key);
    return;
  }
  await storage.delete(agentKeyEntry(agentId)).catch(() => undefined);
}

export async function runAgentStream(args: Record<string, unknown>): Promise<void> {
  if (!isDesktop) throw new Error('Agent streaming is only available on desktop agent machines.');
  try {
    await invoke('run_agent_stream', args);
  } catch (e) {
    throw new Error(errorText(e));
  }
}

export async function listenEvent<T = unknown>(
  event: AgentEventName | string,
  handler: (payload: T) => void,
): Promise<() => void> {
  if (!isDesktop) return () => undefined;
  return desktopIpc().listen(event, (payload) => handler(payload as T));
}

export async function openExternal(url: string): Promise<void> {
  if (isDesktop) {
    await invoke('plugin:shell|open', { path: url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

interface UpdateInfo {
  version?: unknown;
}

/** Desktop only; any failure, or a declined question, ends the check without a word. */
export async function checkForUpdates(): Promise<void> {
  if (!isDesktop) return;
  try {
    const update = await invoke<UpdateInfo | null>('plugin:updater|check');
    if (!update || typeof update !== 'object') return;
    const version = typeof update.version === 'string' ? update.version : '';
    if (!window.confirm(`Vostrel ${version} is available. Download and install?`)) return;
    await invoke('plugin:updater|download_and_install');
    await runBeforeClose(); // the restart ends this process as a closed window does
    await invoke('plugin:process|restart');
  } catch {
    /* no update */
  }
}
