// Deployment hosts come from the build profile (profiles/<name>.json), fixed at build time.
const profile = __VOSTREL_PROFILE__;

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** An http address on this machine's loopback, as "http://host:port" without a path. */
function loopbackOrigin(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  return url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname) ? url.origin : null;
}

/**
 * The service address this page uses by default. A build for a service on this machine
 * (the local profile: the fake service, plain http on loopback) takes the address it is
 * handed before it starts (`window.__VOSTREL_LOCAL_SERVICE__`, another loopback http
 * origin): test suites start their own service on a free port. A build for a deployment
 * elsewhere ignores it.
 */
export function serviceBaseUrl(profileApiBaseUrl: string, given: unknown): string {
  if (!loopbackOrigin(profileApiBaseUrl)) return profileApiBaseUrl;
  return loopbackOrigin(given) ?? profileApiBaseUrl;
}

/** The service's API base URL of this deployment; the default of the settings' `apiBaseUrl`. */
export const DEFAULT_API_BASE_URL: string = serviceBaseUrl(
  profile.apiBaseUrl,
  (globalThis as { __VOSTREL_LOCAL_SERVICE__?: unknown }).__VOSTREL_LOCAL_SERVICE__,
);
/** The API base URL the build profile names (before any address given at run time). */
export const PROFILE_API_BASE_URL: string = profile.apiBaseUrl;
/** The public web site (Terms, Privacy, the agent directory). */
export const WEB_ORIGIN: string = profile.webOrigin;
export const STORAGE_ORIGIN: string = profile.storageOrigin;
export const REALTIME = profile.realtime;
export const KEY_PREFIX: string = profile.keyPrefix;
export const PROFILE_NAME: string = profile.name;
