// What a deleted account leaves on this machine, and removing it. The account's
// agents keep their network keys in the credential store (or, while that store is
// unavailable, as "agent_key:" entries of the app store), their inbox cursors and
// inbound settings in the app store, and the fallback provider keys sit in the
// settings; with the chat history, the registrations and the trust lists they are
// all the account's, so all of them go before the sign-out. Every step is tried:
// one that fails is logged and the rest still run.
import { useRegistrationsStore } from '@/features/projects';
import { useSettingsStore } from '@/features/settings';
import { setAgentKey } from '@/platform/bridge';
import { saveSettings } from '@/platform/settings';
import { storage } from '@/platform/storage';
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

export async function forgetAccountOnThisMachine(agentIds: readonly string[]): Promise<void> {
  const steps: Promise<unknown>[] = [];
  const attempt = (what: string, run: () => Promise<unknown>) =>
    steps.push(
      Promise.resolve()
        .then(run)
        .catch((e: unknown) => warn(what, e)),
    );

  for (const key of ACCOUNT_STORAGE_KEYS) attempt(`removing ${key}`, () => storage.delete(key));
  for (const id of agentIds) {
    // The credential store first; the app store's copy goes whatever that answered.
    attempt(`removing the key of agent ${id}`, () => setAgentKey(id, null));
    for (const prefix of PER_AGENT_KEYS) attempt(`removing ${prefix}${id}`, () => storage.delete(prefix + id));
  }
  const settings = useSettingsStore.getState().settings;
  if (settings.anthropicApiKey !== null || settings.openaiApiKey !== null || settings.googleApiKey !== null) {
    const cleared = { ...settings, anthropicApiKey: null, openaiApiKey: null, googleApiKey: null };
    attempt('removing the fallback provider keys', async () => {
      await saveSettings(cleared);
      useSettingsStore.getState().setSettings(cleared);
    });
  }
  await Promise.all(steps);
}
