// The client portal page of the web host: a read-only, polling view of one project.
export { PortalPage, default } from './PortalPage';
export * from './portalApi';
export * from './portalController';
