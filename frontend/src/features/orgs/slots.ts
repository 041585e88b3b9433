// What the organisation screens show of the projects, which stand above them: the user's
// projects with the organisation each belongs to (an API key reaches only those in its
// organisation), and word that one was moved into an organisation. The projects feature
// registers these from its register module; without them the screens list no project.
import { SlotTable } from '@/lib/slots';

export interface OrgProject {
  id: string;
  name: string;
  orgId: string | null;
}

export interface OrgSlots {
  /** The user's projects by id. */
  useProjects: () => Record<string, OrgProject>;
  /** The service moved the project into the organisation: the lists show it there at once. */
  projectMoved: (projectId: string, orgId: string) => void;
}

const places: Partial<OrgSlots> = {};
const slotTable = new SlotTable<OrgSlots>('organisation slot', places);

export function registerOrgSlots(slots: Partial<OrgSlots>): void {
  slotTable.fill(slots);
}

const NO_PROJECTS: Record<string, OrgProject> = {};

// Registered at start, before any organisation screen is drawn: every render calls the same hook.
export function useOrgProjects(): Record<string, OrgProject> {
  const hook = places.useProjects ?? (() => NO_PROJECTS);
  return hook();
}

export function projectMoved(projectId: string, orgId: string): void {
  places.projectMoved?.(projectId, orgId);
}
