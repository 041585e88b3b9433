// The signed-in session: the start sequence's half past a stored session, what follows a
// sign-in (this machine's agent registrations and trust, a pending checkout), a password
// change's new token, and signing out. It needs the features' stores and boot hooks, so it
// comes with the signed-in code (./signedIn), never with the sign-in screen.
import { isDesktop } from '@/platform/host';
import { onBeforeClose } from '@/platform/beforeClose';
import { goToServiceAddress } from '@/features/billing';
import { saveSettings } from '@/platform/settings';
import { session, storage } from '@/platform/storage';
import { checkForUpdates } from '@/platform/bridge';
import { currentSession } from '@/lib/http';
import { fetchAccountWith, PENDING_CHECKOUT_KEY, revokeAllSessions, type StoredAuth } from '@/features/auth';
import { useAuthStore } from '@/features/auth';
import { useSettingsStore } from '@/features/settings';
import { useStaffStore } from '@/features/moderation';
import { useContactsStore } from '@/features/projects';
import { createCheckout, useOrgStore } from '@/features/orgs';
import { cancelChatHistorySave, flushChatHistory, loadChatHistory, useMessagesStore } from '@/features/chat';
import { bootHooks } from '@/seams/slots';
import { registerSessionActions } from '@/seams/session';
import type { StoredRegistration } from '@/seams/slots';
import { useStartState } from './startState';
import { SCHEMA_VERSION } from './boot';
import { isObject } from '@/lib/json';
import { logger } from '@/lib/log';

const log = logger('App');

export const BILLING_BANNER_KEY = 'billingBanner';

/** The stored session, checked with the service: 401/403 ends the session; any other outcome keeps the stored one. */
async function checkSession(stored: StoredAuth): Promise<'valid' | 'refused'> {
  const baseUrl = useSettingsStore.getState().settings.apiBaseUrl;
  const auth = useAuthStore.getState();
  try {
    const res = await fetchAccountWith(baseUrl, stored.token);
    if (res.status === 401 || res.status === 403) return 'refused';
    const me = isObject(res.json) ? res.json : null;
    if (res.ok && me && typeof me.userId === 'string' && typeof me.username === 'string') {
      auth.setAuth(stored.token, me.userId, me.username);
      useStaffStore.getState().setStaff(stored.token, me.isStaff === true);
      return 'valid';
    }
  } catch {
    /* no answer: open with the stored state */
  }
  auth.setAuth(stored.token, stored.userId ?? '', stored.username ?? '');
  return 'valid';
}

export function fillRegistrationDefaults(raw: unknown, machineName: string): StoredRegistration[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((r): r is Record<string, unknown> => isObject(r) && typeof r.projectId === 'string')
    .map((r) => ({
      ...r,
      projectId: r.projectId as string,
      agentName: typeof r.agentName === 'string' && r.agentName !== '' ? r.agentName : machineName || 'Agent',
      agentInstructions: typeof r.agentInstructions === 'string' ? r.agentInstructions : '',
      agentProvider: typeof r.agentProvider === 'string' && r.agentProvider !== '' ? r.agentProvider : 'claude',
      capability: typeof r.capability === 'string' && r.capability !== '' ? r.capability : 'standard',
    }));
}

function startSyncAgents(): void {
  if (!isDesktop || !bootHooks.syncAgents) return;
  bootHooks.syncAgents().catch((e: unknown) => {
    log.error('syncAgents failed:', e);
  });
}

async function restoreChatHistory(): Promise<void> {
  useMessagesStore.getState().loadMessages(await loadChatHistory());
}

function pendingCheckoutPlan(): string | null {
  const v = session.get(PENDING_CHECKOUT_KEY);
  return typeof v === 'string' && v !== '' ? v : null;
}

/** Resumes a pending checkout; true when the browser is on its way to the payment provider. */
async function resumePendingCheckout(plan: string, username: string): Promise<boolean> {
  session.remove(PENDING_CHECKOUT_KEY);
  useStartState.getState().setState('checkout');
  try {
    return (await resumeCheckout(plan, username)) === 'redirected-to-stripe';
  } catch (e) {
    log.error('resumeCheckout failed:', e);
    return false;
  }
}

let historyKeptOnHide = false;

/**
 * The chat history waits a second before it is saved; a page going away writes it at
 * once, and the desktop window waits for that write before it closes.
 */
function keepHistoryOnPageHide(): void {
  if (historyKeptOnHide) return;
  historyKeptOnHide = true;
  window.addEventListener('pagehide', () => void flushChatHistory());
  onBeforeClose(flushChatHistory);
}

/**
 * The start sequence's signed-in half, from a stored session and with the settings already
 * read: the session checked with the service, then the projects, organisations, this
 * machine's state and the chat history, and the app.
 */
export async function resumeSession(stored: StoredAuth): Promise<void> {
  const start = useStartState.getState();
  keepHistoryOnPageHide();
  if ((await checkSession(stored)) === 'refused') {
    await storage.delete('auth');
    useAuthStore.getState().clearAuth();
    start.setState('login');
    return;
  }
  try {
    await useContactsStore.getState().loadFromServer();
  } catch (e) {
    log.error('loadFromServer failed:', e);
    start.setLoadError('Could not load projects from server. Check your connection.');
  }
  try {
    await useOrgStore.getState().loadOrgs();
  } catch (e) {
    log.error('loadOrgs failed:', e);
  }
  await restoreMachineState();
  startSyncAgents();
  await restoreChatHistory();
  const plan = pendingCheckoutPlan();
  if (plan && currentSession()) {
    if (await resumePendingCheckout(plan, useAuthStore.getState().username || 'user')) return;
  }
  start.setState('app');
  void checkForUpdates();
}

/**
 * This machine's agent registrations and trust. They outlive a sign-out, so signing in
 * reads them too: otherwise the registered agents would stay silent until the next
 * start, and the first change to either would overwrite the stored list.
 */
async function restoreMachineState(): Promise<void> {
  const machineName = useSettingsStore.getState().settings.machineName;
  const registrations = await storage.get('local_projects');
  if (registrations !== null && bootHooks.restoreRegistrations) {
    await bootHooks.restoreRegistrations(fillRegistrationDefaults(registrations, machineName));
  }
  if (bootHooks.restoreTrust) await bootHooks.restoreTrust(await storage.get('project_trust'));
}

/** Called by the sign-in screen once the new session is in the auth store. */
export async function afterSignIn(): Promise<void> {
  const { token, userId, username } = useAuthStore.getState();
  if (!token || !userId || !username) return;
  keepHistoryOnPageHide();
  try {
    const settings = useSettingsStore.getState().settings;
    await storage.set('schema_version', SCHEMA_VERSION);
    await storage.set('auth', { token, userId, username });
    await storage.set('api_base_url', settings.apiBaseUrl);
    await saveSettings(settings);
    if (settings.apiBaseUrl) {
      await useContactsStore.getState().loadFromServer().catch(() => undefined);
    }
    await restoreChatHistory();
    await restoreMachineState();
    startSyncAgents();
    const plan = pendingCheckoutPlan();
    if (plan && settings.apiBaseUrl) {
      if (await resumePendingCheckout(plan, username)) return;
    }
  } catch (e) {
    console.error('Post-login error:', e);
  }
  useStartState.getState().setState('app');
}

export type CheckoutOutcome = 'in-app-nav' | 'redirected-to-stripe';

/**
 * Sends the user to the payment provider (a seam for tests): the system browser on the
 * desktop, whose window stays on the app; on the web only an https address is followed.
 */
export const checkoutNavigation = {
  assign(url: string): Promise<void> {
    return goToServiceAddress(url);
  },
};

export async function resumeCheckout(plan: string, username: string): Promise<CheckoutOutcome> {
  const orgs = useOrgStore.getState();
  if (orgs.orgs.length === 0) await orgs.loadOrgs().catch(() => undefined);
  if (useOrgStore.getState().orgs.length === 0) await orgs.createOrg(`${username}'s Workspace`);
  const { orgs: list, activeOrgId } = useOrgStore.getState();
  const org = list.find((o) => o.id === activeOrgId) ?? list[0];
  if (!org) throw new Error('Could not resolve an org for checkout');
  const current = typeof org.plan === 'string' && org.plan !== '' ? org.plan : 'free';
  if (current === plan) {
    session.set(BILLING_BANNER_KEY, { kind: 'already-on-plan', plan });
    window.location.hash = 'settings/billing';
    return 'in-app-nav';
  }
  if (current !== 'free') {
    session.set(BILLING_BANNER_KEY, { kind: 'switch-needed', currentPlan: current, requestedPlan: plan });
    window.location.hash = 'settings/billing';
    return 'in-app-nav';
  }
  await checkoutNavigation.assign(await createCheckout(org.id, plan));
  // The desktop handed the page to the system browser and carries on into the app.
  return isDesktop ? 'in-app-nav' : 'redirected-to-stripe';
}

/** Takes a new session token (password change) for the same account. */
export async function replaceToken(token: string): Promise<void> {
  const { userId, username, setAuth } = useAuthStore.getState();
  if (!userId || !username) return;
  setAuth(token, userId, username);
  await storage.set('auth', { token, userId, username });
}

export const pageReload = {
  reload() {
    window.location.reload();
  },
};

/**
 * Ends the session and reloads the page. After the account was deleted (`flushHistory`
 * false) the pending history save is not written: the history was just removed.
 */
export async function signOut({ flushHistory = true }: { flushHistory?: boolean } = {}): Promise<void> {
  try {
    bootHooks.closeRealtime?.();
  } catch (e) {
    log.warn('closing realtime failed:', e);
  }
  useAuthStore.getState().clearAuth();
  // The pending history save goes first, or the reload loses the last second of chat.
  // A hung store must not keep the user signed in on screen.
  await Promise.race([
    Promise.all([flushHistory ? flushChatHistory() : cancelChatHistorySave(), storage.set('auth', null).catch((e: unknown) => log.warn('clearing the session failed:', e))]),
    new Promise((resolve) => setTimeout(resolve, 1000)),
  ]);
  pageReload.reload();
}

export async function signOutEverywhere(): Promise<void> {
  await revokeAllSessions();
  await signOut();
}

registerSessionActions({ signOut, signOutEverywhere, replaceToken });
