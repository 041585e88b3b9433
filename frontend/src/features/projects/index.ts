// The user's projects: the list, their kind, members and the info panel.
export * from './contactsStore';
export * from './projectKindStore';
export * from './projectMembers';
export * from './ProjectInfoPanel';
export * from './InviteBar';
export * from './ProjectSidebar';
export * from './invites';
export * from './realtimeConnection';
export * from './sidebarRules';
