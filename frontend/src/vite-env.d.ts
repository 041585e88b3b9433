/// <reference types="vite/client" />

declare const __VOSTREL_PROFILE__: import('@/platform/buildProfile').PageProfile;
