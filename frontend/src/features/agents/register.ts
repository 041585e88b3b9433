// Plugs local agents and realtime into the foundation: restoring registrations and
// trust at start, agent sync, closing the client at sign-out, persisting every change
// of the registrations, and the connection manager while the shell is mounted.
import { useEffect } from 'react';
import { registerBootHooks, registerRootEffect, registerShellBackground } from '@/app/slots';
import { syncAgents } from './agentSync';
import { persistRegistrations, toLocalProject, useRegistrationsStore } from './registrationsStore';
import { useTrustStore } from './trustStore';
import { closeRealtimeClient } from '@/realtime/client';
import { runConnectionManager } from '@/realtime/manager';
import { logger } from '@/lib/log';

const log = logger('App');

function RealtimeConnection() {
  useEffect(() => runConnectionManager(), []);
  return null;
}

registerBootHooks({
  restoreRegistrations: (list) => useRegistrationsStore.getState().setProjects(list.map(toLocalProject)),
  restoreTrust: (trusted) => useTrustStore.getState().loadTrusted(trusted),
  syncAgents,
  closeRealtime: closeRealtimeClient,
});

registerRootEffect(() =>
  useRegistrationsStore.subscribe((s, prev) => {
    if (s.projects === prev.projects) return;
    persistRegistrations(s.projects).catch((e: unknown) =>
      log.warn('persist local_projects failed:', e),
    );
  }),
);

registerShellBackground(RealtimeConnection);
