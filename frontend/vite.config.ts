import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';

const root = path.dirname(fileURLToPath(import.meta.url));

interface Profile {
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

// One profile file per deployment: the program and the page must agree on every host.
function readProfile(): Profile {
  // Unit tests never aim at a real deployment: they default to the loopback profile.
  const name = process.env.VOSTREL_PROFILE || (process.env.VITEST ? 'local' : 'production');
  if (!/^[a-z0-9_-]+$/.test(name)) throw new Error(`bad VOSTREL_PROFILE "${name}"`);
  const file = path.resolve(root, '..', 'profiles', `${name}.json`);
  return JSON.parse(readFileSync(file, 'utf8')) as Profile;
}

const profile = readProfile();
const dev = new URL(profile.devUrl);

// The page shell names the deployment's hosts (fonts, link previews).
function profileHtml(): Plugin {
  const values: Record<string, string> = {
    FONT_STYLESHEET_ORIGIN: profile.fontStylesheetOrigin,
    FONT_FILE_ORIGIN: profile.fontFileOrigin,
    WEB_ORIGIN: profile.webOrigin,
  };
  return {
    name: 'vostrel-profile-html',
    transformIndexHtml: (html) => html.replace(/%([A-Z_]+)%/g, (m, key: string) => values[key] ?? m),
  };
}

export default defineConfig({
  plugins: [react(), profileHtml()],
  resolve: { alias: { '@': path.resolve(root, 'src') } },
  define: {
    __VOSTREL_PROFILE__: JSON.stringify({
      name: profile.name,
      apiBaseUrl: profile.apiBaseUrl,
      webOrigin: profile.webOrigin,
      storageOrigin: profile.storageOrigin,
      realtime: profile.realtime,
      fontStylesheetOrigin: profile.fontStylesheetOrigin,
      fontFileOrigin: profile.fontFileOrigin,
      keyPrefix: profile.keyPrefix,
    }),
  },
  server: { host: dev.hostname, port: Number(dev.port) || 5174, strictPort: true },
  preview: { host: '127.0.0.1', port: 4173, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022', assetsDir: 'assets' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
  },
});
