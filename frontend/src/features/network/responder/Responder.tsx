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
import { startResponders, supervisionKey } from './supervisor';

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

/** Runs the responders and follows the stores; returns the cleanup. */
export function superviseResponders(): () => void {
  let key = '';
  let running: { stop(): void } | null = null;
  const check = () => {
    const session = currentAgentSession();
    const projects = useRegistrationsStore.getState().projects;
    const next = supervisionKey(session, projects);
    if (next === key) return;
    key = next;
    running?.stop();
    running = session ? startResponders(deps, session, projects) : null;
  };
  check();
  const unsubscribe = [useAuthStore.subscribe(check), useSettingsStore.subscribe(check), useRegistrationsStore.subscribe(check)];
  return () => {
    unsubscribe.forEach((u) => u());
    running?.stop();
  };
}

export function NetworkResponder() {
  useEffect(() => (isDesktop ? superviseResponders() : undefined), []);
  return null;
}
