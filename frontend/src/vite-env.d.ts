/// <reference types="vite/client" />

declare const __VOSTREL_PROFILE__: {
  name: string;
  apiBaseUrl: string;
  webOrigin: string;
  storageOrigin: string;
  realtime: { endpoint: string; port: number; tls: boolean };
  fontStylesheetOrigin: string;
  fontFileOrigin: string;
  keyPrefix: string;
};
