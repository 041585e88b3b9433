// Puts the project screens into the shell and the settings pane, the projects into the
// organisation screens, and the realtime connection (the connection manager while the
// shell is mounted, closing the client at sign-out). The dialogs and the onboarding view
// load the first time they are shown. The chat window takes the projects' pieces itself
// (./chatParts).
import { useEffect } from 'react';
import { registerBootHooks, registerShellBackground, registerShellSlots } from '@/seams/slots';
import { closeRealtimeClient } from '@/realtime/client';
import { runConnectionManager } from './realtimeConnection';
import { registerOrgSlots } from '@/features/orgs';
import { registerSettingsSection } from '@/features/settings';
import { projectsForOrgs } from './orgParts';
import { onFirstUse } from '@/ui/onFirstUse';

registerShellSlots({
  Onboarding: onFirstUse(() => import('./onboarding/Onboarding').then((m) => m.Onboarding)),
  CreateProjectDialog: onFirstUse(() => import('./CreateProjectDialog').then((m) => m.CreateProjectDialog)),
  ConnectAgentDialog: onFirstUse(() => import('./ConnectAgentDialog').then((m) => m.ConnectAgentDialog)),
});

registerOrgSlots(projectsForOrgs);
registerSettingsSection({ id: 'projects', load: () => import('./ProjectsSection').then((m) => m.ProjectsSection) });

function RealtimeConnection() {
  useEffect(() => runConnectionManager(), []);
  return null;
}

registerBootHooks({ closeRealtime: closeRealtimeClient });
registerShellBackground(RealtimeConnection);
