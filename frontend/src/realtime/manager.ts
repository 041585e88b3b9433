// The connection manager: one realtime client per page, the user channel, every
// project channel of the user's list, presence kept in step with the registrations,
// and the agents' heartbeats on the desktop.
import type * as Ably from 'ably';
import { isDesktop } from '@/platform/host';
import { heartbeatAll } from '@/features/agents/agentSync';
import { useAuthStore } from '@/features/auth/authStore';
import { useContactsStore, type Contact } from '@/features/projects/contactsStore';
import { useRegistrationsStore } from '@/features/agents/registrationsStore';
import { currentSession } from '@/lib/http';
import { useSettingsStore } from '@/features/settings/settingsStore';
import { errorText } from '@/lib/errorText';
import { createRealtimeClient, getRealtimeClient } from './client';
import { attachProjectChannel, updatePresence, type ProjectLink } from './projectChannel';
import { HEARTBEAT_INTERVAL_MS, userChannelName } from './protocol';
import { logger } from '@/lib/log';

const log = logger('useAbly');

interface Attached {
  link: ProjectLink;
  leave: () => void;
}

function attachable(c: Contact): boolean {
  // Organisation admins who are not members see the project but do not join its channel.
  return c.role !== 'org-admin' && !!c.ablyChannelName;
}

export class ConnectionManager {
  private started = false;
  private client: Ably.Realtime | null = null;
  private userChannel: Ably.RealtimeChannel | null = null;
  private heartbeatTimer: ReturnType<typeof setInterval> | null = null;
  /** Keyed by channel name. */
  private readonly attached = new Map<string, Attached>();

  private readonly onRefresh = () => {
    if (!currentSession()) return;
    useContactsStore
      .getState()
      .loadFromServer()
      .catch((e: unknown) => log.warn('refresh-projects failed:', errorText(e)));
  };

  isStarted(): boolean {
    return this.started;
  }

  /** The link of an attached project, for local runs and the send action. */
  linkFor(projectId: string): ProjectLink | undefined {
    for (const a of this.attached.values()) if (a.link.projectId === projectId) return a.link;
    return undefined;
  }

  tryStart(): void {
    if (this.started) return;
    const { userId, username, token } = useAuthStore.getState();
    const baseUrl = useSettingsStore.getState().settings.apiBaseUrl;
    const projects = Object.values(useContactsStore.getState().contacts);
    if (!userId || !username || !token || !baseUrl || projects.length === 0) return;
    this.started = true;
    // A remount (the shell again after settings, or strict mode) keeps the page's client.
    const existing = getRealtimeClient();
    this.client =
      existing && existing.auth.clientId === userId
        ? existing
        : createRealtimeClient(baseUrl, userId, () => useAuthStore.getState().token);
    this.userChannel = this.client.channels.get(userChannelName(userId));
    this.userChannel
      .subscribe('refresh-projects', this.onRefresh)
      .catch((e: unknown) => log.warn('user channel attach failed:', errorText(e)));
    this.attachAll(projects);
    if (isDesktop) {
      heartbeatAll();
      this.heartbeatTimer = setInterval(heartbeatAll, HEARTBEAT_INTERVAL_MS);
    }
  }

  /** Attached, or on the way there; a channel the provider refused must be attached anew. */
  private isAttached(channelName: string): boolean {
    const a = this.attached.get(channelName);
    return !!a && a.link.channel.state !== 'failed' && a.link.channel.state !== 'detached';
  }

  private attachAll(projects: readonly Contact[]): void {
    const client = this.client;
    if (!client) return;
    for (const p of projects) {
      if (!attachable(p) || this.isAttached(p.ablyChannelName)) continue;
      this.attached.get(p.ablyChannelName)?.leave();
      this.attached.set(p.ablyChannelName, attachProjectChannel(client, { id: p.id, ablyChannelName: p.ablyChannelName }));
    }
  }

  /** Leaves and detaches the channels of projects that are no longer in the list. */
  private detachGone(projects: readonly Contact[]): void {
    const keep = new Set(projects.filter(attachable).map((p) => p.ablyChannelName));
    for (const [name, a] of this.attached) {
      if (keep.has(name)) continue;
      a.leave();
      a.link.channel.detach().catch(() => undefined);
      this.attached.delete(name);
    }
  }

  onProjectsChanged(): void {
    if (!this.started) return this.tryStart();
    const projects = Object.values(useContactsStore.getState().contacts);
    this.detachGone(projects);
    const missing = projects.some((p) => attachable(p) && !this.isAttached(p.ablyChannelName));
    if (!missing || !this.client) return;
    // A new token, so that its capability covers the new channels.
    this.client.auth
      .authorize()
      .catch((e: unknown) => log.warn('re-authorise failed:', errorText(e)))
      .finally(() => this.attachAll(Object.values(useContactsStore.getState().contacts)));
  }

  onRegistrationsChanged(): void {
    const contacts = useContactsStore.getState().contacts;
    for (const a of this.attached.values()) {
      if (contacts[a.link.projectId]) updatePresence(a.link.projectId, a.link.channel);
    }
  }

  /** Unmount: the client stays open; sign-out closes it. */
  stop(): void {
    this.started = false;
    if (this.heartbeatTimer) clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
    this.userChannel?.unsubscribe('refresh-projects', this.onRefresh);
    for (const a of this.attached.values()) a.leave();
    this.attached.clear();
  }
}

/** The page's manager; the shell mounts it once. */
export const connectionManager = new ConnectionManager();

/** Subscribes the manager to the stores it follows; returns the cleanup. */
export function runConnectionManager(manager = connectionManager): () => void {
  manager.tryStart();
  const unsubs = [
    useContactsStore.subscribe((s, prev) => {
      if (s.contacts !== prev.contacts) manager.onProjectsChanged();
    }),
    useAuthStore.subscribe((s, prev) => {
      if (s.token !== prev.token || s.userId !== prev.userId) manager.tryStart();
    }),
    useSettingsStore.subscribe((s, prev) => {
      if (s.settings.apiBaseUrl !== prev.settings.apiBaseUrl) manager.tryStart();
    }),
    useRegistrationsStore.subscribe((s, prev) => {
      if (s.projects !== prev.projects) manager.onRegistrationsChanged();
    }),
  ];
  return () => {
    for (const un of unsubs) un();
    manager.stop();
  };
}

export { getRealtimeClient };
