// The user's projects: the list, their kind, members and the info panel.
export * from './contactsStore';
export * from './registrationsStore';
export * from './agentRecords';
export * from './projectKindStore';
export * from './projectMembers';
export * from './ProjectInfoPanel';
export { projectChatParts } from './chatParts';
export { registerProjectSlots } from './slots';
export { projectsForOrgs } from './orgParts';
export * from './InviteBar';
export * from './invites';
export * from './realtimeConnection';
