import type { ComponentType } from 'react';
import { SlotTable } from '@/lib/slots';

/**
 * Pieces of the chat window that other screens provide: the public board settings
 * dialog and badge, and the headless agent command. The window leaves out what is
 * not registered. Each piece is registered once; a second registration throws in development.
 */
export interface ChatSlots {
  BoardSettingsDialog?: ComponentType<{ projectId: string; onClose: () => void }>;
  PublicBoardBadge?: ComponentType<{ projectId: string }>;
  HeadlessAgentCommand?: ComponentType<{ projectId: string }>;
}

export const chatSlots: ChatSlots = {};
const chatSlotTable = new SlotTable<ChatSlots>('chat slot', chatSlots);

export function registerChatSlots(slots: Partial<ChatSlots>): void {
  chatSlotTable.fill(slots);
}
