// Puts the project screens into the shell, the chat window and the settings pane. The
// dialogs and the onboarding view load the first time they are shown.
import { lazy, Suspense, type ComponentProps, type ComponentType } from 'react';
import { registerShellSlots } from '@/app/slots';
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
