// Local agents: trust, agent sync, mention routing and local runs (the registrations
// themselves are the projects feature's).
export * from './trustStore';
export * from './agentSync';
export * from './mentions';
export * from './routing';
export * from './TrustApprovalCards';
export * from './format';
export * from './channel';
export * from './clientKeys';
