// What the projects screens show of the features above them: the number of a project's
// messages this device holds (the chat's), which a project card counts when the service's
// figure is behind. The chat registers it from its register module; without it a card
// counts the service's figure alone.
import { SlotTable } from '@/lib/slots';

export interface ProjectSlots {
  useStoredMessageCount: (projectId: string) => number;
}

const places: Partial<ProjectSlots> = {};
const slotTable = new SlotTable<ProjectSlots>('projects slot', places);

export function registerProjectSlots(slots: Partial<ProjectSlots>): void {
  slotTable.fill(slots);
}

// Registered at start, before any card is drawn: every render calls the same hook.
export function useStoredMessageCount(projectId: string): number {
  const hook = places.useStoredMessageCount ?? (() => 0);
  return hook(projectId);
}
