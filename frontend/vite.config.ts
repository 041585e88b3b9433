import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import type { BuildProfile, PageProfile } from './src/platform/buildProfile';
import react from '@vitejs/plugin-react';

const root = path.dirname(fileURLToPath(import.meta.url));

// One profile file per deployment: the program and the page must agree on every host.
function readProfile(): BuildProfile {
  // Unit tests never aim at a real deployment: they default to the loopback profile.
  const name = process.env.VOSTREL_PROFILE || (process.env.VITEST ? 'local' : 'production');
  if (!/^[a-z0-9_-]+$/.test(name)) throw new Error(`bad VOSTREL_PROFILE "${name}"`);
  const file = path.resolve(root, '..', 'profiles', `${name}.json`);
  return JSON.parse(readFileSync(file, 'utf8')) as BuildProfile;
}

const profile = readProfile();
const dev = new URL(profile.devUrl);

// The deployment's hosts, written into the page shell and the site's text files.
const hostValues: Record<string, string> = {
  FONT_STYLESHEET_ORIGIN: profile.fontStylesheetOrigin,
  FONT_FILE_ORIGIN: profile.fontFileOrigin,
  WEB_ORIGIN: profile.webOrigin,
  API_BASE_URL: profile.apiBaseUrl,
  KEY_PREFIX: profile.keyPrefix,
  SUPPORT_EMAIL: `support@${new URL(profile.webOrigin).hostname}`,
};

const fillHosts = (text: string) => text.replace(/%([A-Z_]+)%/g, (m, key: string) => hostValues[key] ?? m);

// Site files that name the deployment (crawler rules, agent documents), by their path at the site root.
const SITE_FILES: Record<string, string> = {
  'robots.txt': 'robots.txt',
  'llms.txt': 'llms.txt',
  'llms-full.txt': 'llms-full.txt',
  '.well-known/ai-plugin.json': 'ai-plugin.json',
};

function siteFiles(): Plugin {
  const read = (name: string) => fillHosts(readFileSync(path.resolve(root, 'site', name), 'utf8'));
  return {
    name: 'vostrel-site-files',
    transformIndexHtml: fillHosts,
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = SITE_FILES[(req.url ?? '').split('?')[0]!.replace(/^\//, '')];
        if (!name) return next();
        res.setHeader('Content-Type', name.endsWith('.json') ? 'application/json' : 'text/plain; charset=utf-8');
        res.end(read(name));
      });
    },
    generateBundle() {
      for (const [fileName, name] of Object.entries(SITE_FILES)) {
        this.emitFile({ type: 'asset', fileName, source: read(name) });
      }
    },
  };
}

// The entry holds no React and only starts the loads (src/main.tsx). The start module and
// everything it imports are what both hosts need next, so the page shell asks for them
// itself, beside the entry, instead of after the entry has arrived and run.
function preloadStart(): Plugin {
  return {
    name: 'vostrel-preload-start',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return;
        const start = Object.values(bundle).find((c) => c.type === 'chunk' && c.facadeModuleId?.endsWith('/src/start.tsx'));
        if (!start || start.type !== 'chunk') throw new Error('no chunk for src/start.tsx');
        const files = new Set<string>();
        const walk = (fileName: string) => {
          const chunk = bundle[fileName];
          if (files.has(fileName) || !chunk || chunk.type !== 'chunk') return;
          files.add(fileName);
          chunk.imports.forEach(walk);
        };
        walk(start.fileName);
        return [...files]
          .filter((f) => !html.includes(`/${f}"`))
          .map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` }, injectTo: 'head' as const }));
      },
    },
  };
}

// The small modules on every host's way to its first screen, in one file rather than a request
// each: the shared controls and hooks, the class merger, and the icon core with the crash
// screen's icon. A module added to the first screen later still loads, in a file of its own.
const FIRST_SCREEN_UI = [
  /[\\/]src[\\/]ui[\\/](cn|Button|Loading|preloadable|ErrorBoundary|Field|Logo|useAction)\.tsx?$/,
  /[\\/]node_modules[\\/](clsx|tailwind-merge|class-variance-authority|@radix-ui[\\/](react-slot|react-compose-refs|utils))[\\/]/,
  /[\\/]node_modules[\\/]lucide-react[\\/]dist[\\/]esm[\\/](Icon|createLucideIcon|context|defaultAttributes|shared[\\/]|icons[\\/]triangle-exclamation-point)/,
];

// What every page reads before its first screen to learn whether a session is stored: the
// profile, the log, storage, the settings file and store, and the stored sign-in. Kept in one
// file so that which lazily loaded screens also use one of them does not cut them into several.
const FIRST_SCREEN_SESSION =
  /[\\/]src[\\/](platform[\\/](config|storage|settings)|lib[\\/]log|features[\\/]settings[\\/]settingsStore|features[\\/]auth[\\/]storedSession)\.ts$/;

export default defineConfig({
  plugins: [react(), siteFiles(), preloadStart()],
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
    } satisfies PageProfile),
  },
  server: { host: dev.hostname, port: Number(dev.port) || 5174, strictPort: true },
  preview: { host: '127.0.0.1', port: 4173, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsDir: 'assets',
    rolldownOptions: {
      output: {
        // React in a chunk of its own: cached across releases and preloaded by the page shell;
        // the first screen's small shared modules in one more, and its session modules in a third.
        codeSplitting: {
          groups: [
            { name: 'react', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 20 },
            { name: 'ui', test: (id: string) => FIRST_SCREEN_UI.some((r) => r.test(id)), priority: 10 },
            { name: 'session', test: FIRST_SCREEN_SESSION, priority: 10 },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // The machine is shared with native builds; a loaded CPU must not fail a correct test.
    // Hooks too: the desktop suites load a fresh module graph in beforeEach.
    testTimeout: 20_000,
    hookTimeout: 20_000,
  },
});
