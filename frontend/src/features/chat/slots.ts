import type { ComponentType } from 'react';

/**
 * Pieces of the chat window that other screens provide: the public board settings
 * dialog and badge, and the headless agent command. The window leaves out what is
 * not registered.
 */
export interface ChatSlots {
  BoardSettingsDialog?: ComponentType<{ projectId: string; onClose: () => void }>;
  PublicBoardBadge?: ComponentType<{ projectId: string }>;
  HeadlessAgentCommand?: ComponentType<{ projectId: string }>;
}

export const chatSlots: ChatSlots = {};

export function registerChatSlots(slots: Partial<ChatSlots>): void {
  Object.assign(chatSlots, slots);
}
