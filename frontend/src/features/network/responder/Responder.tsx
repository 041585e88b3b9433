// The responder as a background module of the shell: desktop only, running while the
// shell is mounted with a session, restarted on every change its key names.
import { useEffect } from 'react';
import { isDesktop } from '@/platform/host';
import { getAgentKey, setAgentKey } from '@/platform/bridge';
import { storage } from '@/platform/storage';
import { useAuthStore } from '@/features/auth';
import { useRegistrationsStore } from '@/features/projects';
import { useSettingsStore } from '@/features/settings';
import { collectRun } from './collectRun';
import { abortableSleep, type AgentSession, type ResponderDeps } from './loop';
import { responderSupervisor } from './supervisor';

const deps: ResponderDeps = {
  runAgent: collectRun,
  getAgentKey,
  setAgentKey,
  storage: { get: (k) => storage.get(k), set: (k, v) => storage.set(k, v as never) },
  sleep: abortableSleep,
  now: () => Date.now(),
  console,
};

function currentAgentSession(): AgentSession | null {
  const token = useAuthStore.getState().token;
  const baseUrl = useSettingsStore.getState().settings.apiBaseUrl;
  return token && baseUrl ? { token, baseUrl } : null;
}

// One for the page's life: a shell mounted again starts its responders only after the
// ones of the previous mount have ended.
const supervisor = responderSupervisor(deps);

/** Runs the responders and follows the stores; returns the cleanup. */
export function superviseResponders(): () => void {
  const check = () => supervisor.update(currentAgentSession(), useRegistrationsStore.getState().projects);
  check();
  const unsubscribe = [useAuthStore.subscribe(check), useSettingsStore.subscribe(check), useRegistrationsStore.subscribe(check)];
  return () => {
    unsubscribe.forEach((u) => u());
    void supervisor.stop();
  };
}

export function NetworkResponder() {
  useEffect(() => (isDesktop ? superviseResponders() : undefined), []);
  return null;
}
