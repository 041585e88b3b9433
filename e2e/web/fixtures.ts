// Shared fixtures of the web end-to-end suites.
//
//   const stack = useWebStack();        // in a test file, at the top level
//   const page = await stack.newPage(); // a fresh browser context (empty storage)
//   await page.goto(stack.webUrl + '/login');
//   stack.service / stack.api           // the fake service in-process, and its HTTP client
//   stack.requests({method, path})      // the request log
//
// Each file starts the fake service and the web build's server on free ports, so
// suites of several checkouts (and a demo service on the local profile's port) run
// at once; every page is handed the service's address before the app starts
// (servingFrom). Files still run one at a time (vitest.config.ts): each drives a
// real browser. Each file gets its own chromium (with a fresh user-data dir); each
// test its own context, the service reset before it, and a check afterwards that
// the page threw no uncaught error or rejection.
import { existsSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, expect } from 'vitest';
import type * as Ably from 'ably';
import { ServiceClient } from '../fake-service/client.ts';
import { ablyForService } from '../fake-service/realtime/client.ts';
import type { LogEntry, LogFilter } from '../fake-service/log.ts';
import { type FakeService, startFakeService } from '../fake-service/server.ts';
import { type StaticServer, startStaticServer } from '../fake-service/static.ts';

const here = dirname(fileURLToPath(import.meta.url));

/** The local profile's service address, which a web build of that profile carries. */
export const LOCAL_PROFILE_API_URL = 'http://127.0.0.1:8787';
export const DIST_DIR = resolve(process.env.VOSTREL_WEB_DIST ?? join(here, '../../frontend/dist'));
export const CHROMIUM_PATH = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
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
  // A production build would talk to the real service, whatever address it is handed.
  const assets = join(DIST_DIR, 'assets');
  const scripts = existsSync(assets) ? (await readdir(assets)).filter((f) => f.endsWith('.js')) : [];
  let local = false;
  for (const file of scripts) {
    if ((await readFile(join(assets, file), 'utf8')).includes(LOCAL_PROFILE_API_URL)) {
      local = true;
      break;
    }
  }
  if (!local) {
    throw new Error(
      `${DIST_DIR} was not built with the local profile (no ${LOCAL_PROFILE_API_URL} in its scripts): rebuild with VOSTREL_PROFILE=local`,
    );
  }
}

/**
 * Points every page of a browser context at the service at `serviceUrl`: a web build
 * of the local profile reads the address at start, before any of its code runs.
 */
export async function servingFrom(context: BrowserContext, serviceUrl: string): Promise<void> {
  await context.addInitScript((url) => {
    (window as { __VOSTREL_LOCAL_SERVICE__?: string }).__VOSTREL_LOCAL_SERVICE__ = url;
  }, serviceUrl);
}

export function useWebStack(): WebStack {
  const contexts: BrowserContext[] = [];
  let pageErrors: string[] = [];

  const stack = {
    async newPage() {
      const context = await stack.browser.newContext({ viewport: { width: 1280, height: 800 } });
      contexts.push(context);
      await servingFrom(context, stack.service.url);
      const page = await context.newPage();
      page.on('pageerror', (err) => pageErrors.push(`${page.url()}: ${err.stack ?? err.message}`));
      return page;
    },
    requests(filter: LogFilter = {}) {
      return stack.service.log.list(filter).filter((e) => e.method !== 'OPTIONS');
    },
    async storeSession(page: Page, auth: StoredAuth | null, extra: Record<string, unknown> = {}) {
      // An empty page of the app's origin: no app code runs while the storage is prepared.
      await page.goto(`${stack.webUrl}/__blank`);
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
    // The web server first: the service names its origin in mails and sign-in returns.
    stack.web = await startStaticServer({ root: DIST_DIR, port: 0 });
    stack.webUrl = stack.web.url;
    stack.service = await startFakeService({ port: 0, webOrigin: stack.webUrl });
    stack.api = new ServiceClient(stack.service.url);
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

/**
 * A member's machine announcing its agents on a project's channel, as the desktop does;
 * "@" in that project then offers them. The caller closes the returned client.
 */
export async function agentsOnline(
  serviceUrl: string,
  member: { userId: string; token: string; username: string },
  projectId: string,
  names: string[],
): Promise<Ably.Realtime> {
  const c = ablyForService(serviceUrl, member.userId, member.token);
  await c.channels.get(`project:${projectId}`).presence.enter({
    userId: member.userId,
    username: member.username,
    isAgent: true,
    machineName: `${member.username}-laptop`,
    agents: names.map((agentName) => ({ agentName, agentInstructions: '' })),
  });
  return c;
}
