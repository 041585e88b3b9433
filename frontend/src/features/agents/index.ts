// Local agents: registrations and trust, agent sync, mention routing and local runs.
export * from './registrationsStore';
export * from './trustStore';
export * from './agentSync';
export * from './mentions';
export * from './routing';
export * from './TrustApprovalCards';
export * from './format';
export * from './channel';
export * from './clientKeys';
