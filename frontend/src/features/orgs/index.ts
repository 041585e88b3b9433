// Organizations.
export * from './orgStore';
export { CreateOrgInline } from './CreateOrgInline';
export { useActiveOrg } from './useActiveOrg';
export { OrgSwitcher } from './OrgSwitcher';
export { registerOrgSlots, type OrgProject, type OrgSlots } from './slots';
