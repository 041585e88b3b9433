// The projects as the organisation screens list them (registered into the orgs' slots).
import type { OrgSlots } from '@/features/orgs';
import { useContactsStore } from './contactsStore';

export const projectsForOrgs: OrgSlots = {
  useProjects: () => useContactsStore((s) => s.contacts),
  projectMoved(projectId, orgId) {
    const project = useContactsStore.getState().contacts[projectId];
    if (project) useContactsStore.getState().upsertContact({ ...project, orgId });
  },
};
