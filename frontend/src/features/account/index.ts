// The signed-in user's own account: the security section (e-mail, password, sessions,
// data download, deleting the account) and removing what a deleted account left here.
export { forgetAccountOnThisMachine, accountAgentIds, ACCOUNT_STORAGE_KEYS } from './forgetAccount';
