// Shared fixtures of the web end-to-end suites.
//
//   const stack = useWebStack();        // in a test file, at the top level
//   const page = await stack.newPage(); // a fresh browser context (empty storage)
//   await page.goto(stack.webUrl + '/login');
//   stack.service / stack.api           // the fake service in-process, and its HTTP client
//   stack.requests({method, path})      // the request log
//
// The web build calls the API base URL of the local profile (127.0.0.1:8787) and is
// served from its web origin (127.0.0.1:4173), so the suites take both ports and the
// files run one at a time (vitest.config.ts). Each file gets its own chromium (with
// a fresh user-data dir); each test its own context, the service reset before it,
// and a check afterwards that the page threw no uncaught error or rejection.
import { existsSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, expect } from 'vitest';
import { ServiceClient } from '../fake-service/client.ts';
import type { LogEntry, LogFilter } from '../fake-service/log.ts';
import { type FakeService, startFakeService } from '../fake-service/server.ts';
import { type StaticServer, startStaticServer } from '../fake-service/static.ts';

const here = dirname(fileURLToPath(import.meta.url));

export const API_PORT = 8787;
export const WEB_PORT = 4173;
export const API_URL = `http://127.0.0.1:${API_PORT}`;
export const WEB_URL = `http://127.0.0.1:${WEB_PORT}`;
export const DIST_DIR = resolve(process.env.VOSTREL_WEB_DIST ?? join(here, '../../frontend/dist'));
export const CHROMIUM_PATH = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
/** How long a suite waits for its ports while another suite holds them (below the hook time-out). */
const PORT_WAIT_MS = 90_000;
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export interface StoredAuth {
  token: string;
  userId: string;
  username: string;
}

export interface WebStack {
  service: FakeService;
  api: ServiceClient;
  web: StaticServer;
  browser: Browser;
  webUrl: string;
  /** A page in a new browser context, closed after the test. */
  newPage(): Promise<Page>;
  /** The request log, without CORS preflights. */
  requests(filter?: LogFilter): LogEntry[];
  /** Puts a session (and schema version 2) into the web host's storage before the app loads. */
  storeSession(page: Page, auth: StoredAuth | null, extra?: Record<string, unknown>): Promise<void>;
  /** Reads a key of the app's storage namespace ("vostrel:" + key), parsed; undefined when absent. */
  readStorage(page: Page, key: string): Promise<unknown>;
}

async function checkPrerequisites(): Promise<void> {
  if (!existsSync(CHROMIUM_PATH)) {
    throw new Error(
      `chromium not found at ${CHROMIUM_PATH}: install the Debian package "chromium" (it is in scripts/packages.txt, run scripts/setup) or set CHROMIUM_PATH`,
    );
  }
  if (!existsSync(join(DIST_DIR, 'index.html'))) {
    throw new Error(`${DIST_DIR}/index.html is missing: build the web app first with VOSTREL_PROFILE=local npm run build -w frontend`);
  }
  // The API base URL is fixed at build time; a production build would talk to the real service.
  const assets = join(DIST_DIR, 'assets');
  const scripts = existsSync(assets) ? (await readdir(assets)).filter((f) => f.endsWith('.js')) : [];
  let local = false;
  for (const file of scripts) {
    if ((await readFile(join(assets, file), 'utf8')).includes(API_URL)) {
      local = true;
      break;
    }
  }
  if (!local) {
    throw new Error(`${DIST_DIR} was not built with the local profile (no ${API_URL} in its scripts): rebuild with VOSTREL_PROFILE=local`);
  }
}

/**
 * Starts a server on its fixed port. Suites of other checkouts on the same machine
 * take the same ports, so a taken port is retried until it frees up, within the
 * hook's time limit, and then reported plainly.
 */
async function listen<T>(what: string, port: number, start: () => Promise<T>): Promise<T> {
  const deadline = Date.now() + PORT_WAIT_MS;
  for (let noted = false; ; noted = true) {
    try {
      return await start();
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code !== 'EADDRINUSE') throw err;
      if (Date.now() >= deadline) {
        throw new Error(`port ${port} (${what}) is in use: stop the process holding it (a running fake service or dev server?)`);
      }
      if (!noted) console.warn(`[e2e] port ${port} (${what}) is in use; waiting for it to be free`);
      await delay(250);
    }
  }
}

export function useWebStack(): WebStack {
  const contexts: BrowserContext[] = [];
  let pageErrors: string[] = [];

  const stack = {
    webUrl: WEB_URL,
    async newPage() {
      const context = await stack.browser.newContext({ viewport: { width: 1280, height: 800 } });
      contexts.push(context);
      const page = await context.newPage();
      page.on('pageerror', (err) => pageErrors.push(`${page.url()}: ${err.stack ?? err.message}`));
      return page;
    },
    requests(filter: LogFilter = {}) {
      return stack.service.log.list(filter).filter((e) => e.method !== 'OPTIONS');
    },
    async storeSession(page: Page, auth: StoredAuth | null, extra: Record<string, unknown> = {}) {
      // An empty page of the app's origin: no app code runs while the storage is prepared.
      await page.goto(`${WEB_URL}/__blank`);
      await page.evaluate(
        (entries) => {
          for (const [key, value] of entries) localStorage.setItem(`vostrel:${key}`, JSON.stringify(value));
        },
        Object.entries({ schema_version: 2, ...(auth ? { auth } : {}), ...extra }),
      );
    },
    async readStorage(page: Page, key: string) {
      const raw = await page.evaluate((k) => localStorage.getItem(`vostrel:${k}`), key);
      return raw === null ? undefined : JSON.parse(raw);
    },
  } as WebStack;

  beforeAll(async () => {
    await checkPrerequisites();
    stack.service = await listen('fake service', API_PORT, () => startFakeService({ port: API_PORT, webOrigin: WEB_URL }));
    stack.api = new ServiceClient(stack.service.url);
    stack.web = await listen('web app', WEB_PORT, () => startStaticServer({ root: DIST_DIR, port: WEB_PORT }));
    stack.browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  });

  afterAll(async () => {
    await stack.browser?.close();
    await stack.web?.close();
    await stack.service?.close();
  });

  beforeEach(() => {
    stack.service.reset();
    pageErrors = [];
  });

  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()));
    expect(pageErrors, 'uncaught errors in the page').toEqual([]);
  });

  return stack;
}

/** Seeds one signed-up user with a session and returns it with its stored-session form. */
export async function seedUser(
  stack: WebStack,
  doc: Record<string, unknown> = {},
  user: Record<string, unknown> = {},
): Promise<{ auth: StoredAuth; seeded: Record<string, any> }> {
  const users = [{ username: 'alice', email: 'alice@example.com', ...user }, ...((doc.users as unknown[]) ?? [])];
  const seeded = stack.service.seed({ ...doc, users }) as Record<string, any>;
  const [first] = seeded.users;
  return { auth: { token: first.token, userId: first.id, username: first.username }, seeded };
}
