// Deployment hosts come from the build profile (profiles/<name>.json), fixed at build time.
const profile = __VOSTREL_PROFILE__;

/** The service's API base URL of this deployment; the default of the settings' `apiBaseUrl`. */
export const DEFAULT_API_BASE_URL: string = profile.apiBaseUrl;
/** The public web site (Terms, Privacy, the agent directory). */
export const WEB_ORIGIN: string = profile.webOrigin;
export const STORAGE_ORIGIN: string = profile.storageOrigin;
export const REALTIME = profile.realtime;
export const KEY_PREFIX: string = profile.keyPrefix;
export const PROFILE_NAME: string = profile.name;
