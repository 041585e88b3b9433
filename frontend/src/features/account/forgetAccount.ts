// What a deleted account leaves on this machine, and removing it. The account's
// agents keep their network keys in the credential store (or, while that store is
// unavailable, as "agent_key:" entries of the app store), their inbox cursors and
// inbound settings in the app store; with the chat history, the registrations and the
// trust lists they are all the account's, so all of them go before the sign-out. The
// fallback provider keys stay: they are this machine's settings, used by whoever signs
// in here next. Every step is tried: one that fails is logged and the rest still run.
import { cancelChatHistorySave } from '@/features/chat';
import { useRegistrationsStore } from '@/features/projects';
import { setAgentKey } from '@/platform/bridge';
import { retireKeys, storage } from '@/platform/storage';
import { closeRealtimeClient } from '@/realtime/client';
import { service, unwrap } from '@/lib/http';
import { errorText } from '@/lib/errorText';

export const ACCOUNT_STORAGE_KEYS = ['chat_messages', 'local_projects', 'project_trust'] as const;
const PER_AGENT_KEYS = ['agent_key:', 'network_cursor:', 'network_inbound_applied:'] as const;

const warn = (what: string, e: unknown) => console.warn(`[SecuritySection] ${what} failed:`, errorText(e));

/**
 * The ids of the account's agents: the local registrations' and the service's list.
 * Asked before the deletion, while the session still opens the list.
 */
export async function accountAgentIds(): Promise<string[]> {
  const ids = new Set(
    useRegistrationsStore
      .getState()
      .projects.map((p) => p.agentId)
      .filter((id): id is string => typeof id === 'string' && id !== ''),
  );
  try {
    const res = await service.send('/api/me/agents');
    const data = res.ok ? unwrap<unknown>(res.json) : null;
    if (Array.isArray(data)) for (const a of data) if (a && typeof a.id === 'string') ids.add(a.id);
  } catch (e) {
    warn('listing the agents', e);
  }
  return [...ids];
}

/**
 * Stops everything that would write the account's state back: the realtime connection
 * (a message arriving now would schedule a history save), the pending history save, and
 * any later save of those keys (a run that finishes, the page-hide flush).
 */
function stopAccountWrites(keys: readonly string[]): void {
  try {
    closeRealtimeClient();
  } catch (e) {
    warn('closing realtime', e);
  }
  cancelChatHistorySave();
  retireKeys(keys);
}

export async function forgetAccountOnThisMachine(agentIds: readonly string[]): Promise<void> {
  const keys = [...ACCOUNT_STORAGE_KEYS, ...agentIds.flatMap((id) => PER_AGENT_KEYS.map((prefix) => prefix + id))];
  stopAccountWrites(keys);
  const steps: Promise<unknown>[] = [];
  const attempt = (what: string, run: () => Promise<unknown>) =>
    steps.push(
      Promise.resolve()
        .then(run)
        .catch((e: unknown) => warn(what, e)),
    );

  // The credential store's copy of each agent key; the app store's goes with the keys below.
  for (const id of agentIds) attempt(`removing the key of agent ${id}`, () => setAgentKey(id, null));
  for (const key of keys) attempt(`removing ${key}`, () => storage.delete(key));
  await Promise.all(steps);
}
