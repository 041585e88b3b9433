import type { ComponentType } from 'react';
import { SlotTable } from '@/lib/slots';
import type { ModerationContext, ProjectKind } from '@/features/projects';
import type { ChatMessage } from './messagesStore';

/**
 * Pieces of the chat window that other screens provide: the public board settings
 * dialog and badge and the headless agent command (projects, put in by the chat's own
 * register module, so they load on first use), the trust approval cards under the
 * timeline (agents), and a message's moderation and board-post controls (moderation).
 * Agents and moderation stand above the chat, so they register theirs rather than be
 * imported. The window leaves out what is not registered. Each piece is registered
 * once; a second registration throws in development.
 */
export interface ChatSlots {
  BoardSettingsDialog?: ComponentType<{ projectId: string; onClose: () => void }>;
  PublicBoardBadge?: ComponentType<{ projectId: string }>;
  HeadlessAgentCommand?: ComponentType<{ projectId: string }>;
  TrustApprovalCards?: ComponentType<{ projectId: string }>;
  ModerationTrigger?: ComponentType<{ message: ChatMessage; context: ModerationContext }>;
  BoardPostActions?: ComponentType<{ message: ChatMessage; board: ProjectKind }>;
}

export const chatSlots: ChatSlots = {};
const chatSlotTable = new SlotTable<ChatSlots>('chat slot', chatSlots);

export function registerChatSlots(slots: Partial<ChatSlots>): void {
  chatSlotTable.fill(slots);
}
