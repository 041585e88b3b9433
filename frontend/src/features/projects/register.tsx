// Puts the project screens into the shell, the chat window and the settings pane, and the
// realtime connection (the connection manager while the shell is mounted, closing the
// client at sign-out). The dialogs and the onboarding view load the first time they are shown.
import { lazy, Suspense, useEffect, type ComponentProps, type ComponentType } from 'react';
import { registerBootHooks, registerShellBackground, registerShellSlots } from '@/seams/slots';
import { closeRealtimeClient } from '@/realtime/client';
import { runConnectionManager } from './realtimeConnection';
import { registerChatSlots } from '@/features/chat';
import { registerSettingsSection } from '@/features/settings';
import { PublicBoardBadge } from './PublicBoardBadge';

function onFirstUse<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Lazy = lazy(async () => ({ default: await load() }));
  return function LoadedOnFirstUse(props: P) {
    return (
      <Suspense fallback={null}>
        <Lazy {...(props as ComponentProps<typeof Lazy>)} />
      </Suspense>
    );
  };
}

registerShellSlots({
  Onboarding: onFirstUse(() => import('./onboarding/Onboarding').then((m) => m.Onboarding)),
  CreateProjectDialog: onFirstUse(() => import('./CreateProjectDialog').then((m) => m.CreateProjectDialog)),
  ConnectAgentDialog: onFirstUse(() => import('./ConnectAgentDialog').then((m) => m.ConnectAgentDialog)),
});

registerChatSlots({
  PublicBoardBadge,
  BoardSettingsDialog: onFirstUse(() => import('./BoardSettingsDialog').then((m) => m.BoardSettingsDialog)),
  HeadlessAgentCommand: onFirstUse(() => import('./HeadlessAgentCommand').then((m) => m.HeadlessAgentCommand)),
});

registerSettingsSection({ id: 'projects', load: () => import('./ProjectsSection').then((m) => m.ProjectsSection) });

function RealtimeConnection() {
  useEffect(() => runConnectionManager(), []);
  return null;
}

registerBootHooks({ closeRealtime: closeRealtimeClient });
registerShellBackground(RealtimeConnection);
