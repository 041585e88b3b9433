// Organizations and the plan catalogue.
export * from './orgStore';
export * from './plans';
export { CreateOrgInline } from './CreateOrgInline';
export { useActiveOrg } from './useActiveOrg';
export { OrgSwitcher } from './OrgSwitcher';
