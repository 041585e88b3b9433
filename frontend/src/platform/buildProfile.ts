/** A deployment profile (profiles/<name>.json at the repository root), as the build reads it. */
export interface BuildProfile {
  name: string;
  apiBaseUrl: string;
  webOrigin: string;
  storageOrigin: string;
  realtime: { endpoint: string; port: number; tls: boolean };
  fontStylesheetOrigin: string;
  fontFileOrigin: string;
  anthropicApiUrl: string;
  updateEndpoint: string;
  keyPrefix: string;
  devUrl: string;
}

/** What the page gets of it, as the build-time constant __VOSTREL_PROFILE__. */
export type PageProfile = Pick<
  BuildProfile,
  'name' | 'apiBaseUrl' | 'webOrigin' | 'storageOrigin' | 'realtime' | 'fontStylesheetOrigin' | 'fontFileOrigin' | 'keyPrefix'
>;
