// Plugs local agents into the foundation: restoring registrations and trust at start,
// agent sync, persisting every change of the registrations, presence that follows them,
// the agents' part of the project channels, and on the desktop the heartbeats while the
// realtime connection is up; and the trust approval cards under a project's timeline.
import { registerBootHooks, registerRootEffect } from '@/seams/slots';
import { isDesktop } from '@/platform/host';
import { registerChatSlots } from '@/features/chat';
import { connectionManager, persistRegistrations, toLocalProject, useRegistrationsStore } from '@/features/projects';
import { registerConnectionCompanion } from '@/realtime/manager';
import { HEARTBEAT_INTERVAL_MS } from '@/realtime/protocol';
import { heartbeatAll, syncAgents } from './agentSync';
import { useTrustStore } from './trustStore';
import { TrustApprovalCards } from './TrustApprovalCards';
import { logger } from '@/lib/log';
import { registerChannelReceiver, registerPresenceSource } from '@/realtime/projectChannel';
import { agentPresence, receiveAgentControl, registerAgentRouting } from './channel';

const log = logger('App');

registerBootHooks({
  restoreRegistrations: (list) => useRegistrationsStore.getState().setProjects(list.map(toLocalProject)),
  restoreTrust: (trusted) => useTrustStore.getState().loadTrusted(trusted),
  syncAgents,
});

registerRootEffect(() =>
  useRegistrationsStore.subscribe((s, prev) => {
    if (s.projects === prev.projects) return;
    persistRegistrations(s.projects).catch((e: unknown) => log.warn('persist local_projects failed:', e));
    connectionManager.onPresenceChanged();
  }),
);

registerChatSlots({ TrustApprovalCards });
registerChannelReceiver(receiveAgentControl);
registerPresenceSource(agentPresence);

// Only the desktop runs agents; the web host registers no routing and no heartbeats.
if (isDesktop) {
  registerAgentRouting();
  let timer: ReturnType<typeof setInterval> | null = null;
  registerConnectionCompanion({
    start() {
      heartbeatAll();
      timer = setInterval(heartbeatAll, HEARTBEAT_INTERVAL_MS);
    },
    stop() {
      if (timer) clearInterval(timer);
      timer = null;
    },
  });
}
