// The projects' pieces of the chat window: the public board badge, and the board settings
// dialog and headless agent command, which load the first time they are shown. The chat
// stands above the projects and puts these into its slots from its own register module.
import { onFirstUse } from '@/ui/onFirstUse';
import { PublicBoardBadge } from './PublicBoardBadge';

export const projectChatParts = {
  PublicBoardBadge,
  BoardSettingsDialog: onFirstUse(() => import('./BoardSettingsDialog').then((m) => m.BoardSettingsDialog)),
  HeadlessAgentCommand: onFirstUse(() => import('./HeadlessAgentCommand').then((m) => m.HeadlessAgentCommand)),
};
