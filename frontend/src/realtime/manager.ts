// The connection manager: one realtime client per page, the user channel, and every
// project channel of the user's list. What to connect as and which projects to join come
// from the source it is made with; companions that features register at start (the
// agents' heartbeats on the desktop) run while the manager is started.
import type * as Ably from 'ably';
import { errorText } from '@/lib/errorText';
import { logger } from '@/lib/log';
import { SlotList } from '@/lib/slots';
import { createRealtimeClient, getRealtimeClient } from './client';
import { attachProjectChannel, updatePresence, type ProjectLink, type ProjectRef } from './projectChannel';
import { userChannelName } from './protocol';

const log = logger('useAbly');

interface Attached {
  link: ProjectLink;
  leave: () => void;
}

export interface ConnectionProject extends ProjectRef {
  /** Whether this user joins the project's channel (organisation admins who are not members do not). */
  attachable: boolean;
}

export interface ConnectionSource {
  /** The user to connect as and the base URL that hands out tokens; null while signed out. */
  session(): { userId: string; baseUrl: string } | null;
  /** The session token as it is at the moment of a token request. */
  token(): string | null;
  /** The user's projects now. */
  projects(): readonly ConnectionProject[];
  /** The service announced a change of the user's project list. */
  refreshProjects(): void;
}

/** Work that runs while the manager is started (the agents' heartbeats). */
export interface ConnectionCompanion {
  start(): void;
  stop(): void;
}

const companions = new SlotList<ConnectionCompanion>('realtime connection companion');

export function registerConnectionCompanion(companion: ConnectionCompanion): void {
  companions.add(companion);
}

/** A channel the provider refused is tried again after this, doubling up to the maximum. */
export const REFUSED_RETRY_MS = 2_000;
export const REFUSED_RETRY_MAX_MS = 60_000;

export class ConnectionManager {
  private started = false;
  private client: Ably.Realtime | null = null;
  private userChannel: Ably.RealtimeChannel | null = null;
  /** Keyed by channel name. */
  private readonly attached = new Map<string, Attached>();
  /** Refused channels waiting for their next try, keyed by channel name. */
  private readonly retries = new Map<string, { attempt: number; timer: ReturnType<typeof setTimeout> | null }>();

  constructor(private readonly source: ConnectionSource) {}

  private readonly onRefresh = () => this.source.refreshProjects();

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
    const session = this.source.session();
    const projects = this.source.projects();
    if (!session || projects.length === 0) return;
    const { userId, baseUrl } = session;
    this.started = true;
    // A remount (the shell again after settings, or strict mode) keeps the page's client.
    const existing = getRealtimeClient();
    this.client =
      existing && existing.auth.clientId === userId
        ? existing
        : createRealtimeClient(baseUrl, userId, () => this.source.token());
    this.userChannel = this.client.channels.get(userChannelName(userId));
    this.userChannel
      .subscribe('refresh-projects', this.onRefresh)
      .catch((e: unknown) => log.warn('user channel attach failed:', errorText(e)));
    this.attachAll(projects);
    for (const c of companions.items) c.start();
  }

  /** Attached, or on the way there; a channel the provider refused must be attached anew. */
  private isAttached(channelName: string): boolean {
    const a = this.attached.get(channelName);
    return !!a && a.link.channel.state !== 'failed' && a.link.channel.state !== 'detached';
  }

  private attachAll(projects: readonly ConnectionProject[]): void {
    const client = this.client;
    if (!client) return;
    for (const p of projects) {
      if (!p.attachable || this.isAttached(p.ablyChannelName)) continue;
      this.attached.get(p.ablyChannelName)?.leave();
      const link = attachProjectChannel(client, { id: p.id, ablyChannelName: p.ablyChannelName });
      this.attached.set(p.ablyChannelName, link);
      const name = p.ablyChannelName;
      link.link.channel.once('failed', () => this.retryRefused(name));
      link.link.channel.once('attached', () => this.forgetRetry(name));
    }
  }

  /**
   * A refused channel is tried again with a new token after a back-off (2 s, doubling up
   * to a minute), never on every store change: one refusal must not turn each presence
   * event into token requests.
   */
  private retryRefused(name: string): void {
    if (!this.started || this.attached.get(name)?.link.channel.state !== 'failed') return;
    const entry = this.retries.get(name) ?? { attempt: 0, timer: null };
    if (entry.timer) return;
    const delay = Math.min(REFUSED_RETRY_MS * 2 ** entry.attempt, REFUSED_RETRY_MAX_MS);
    entry.attempt += 1;
    entry.timer = setTimeout(() => {
      entry.timer = null;
      if (!this.started || !this.client) return;
      this.client.auth
        .authorize()
        .catch((e: unknown) => log.warn('re-authorise failed:', errorText(e)))
        .finally(() => this.attachAll(this.source.projects()));
    }, delay);
    this.retries.set(name, entry);
  }

  private forgetRetry(name: string): void {
    const entry = this.retries.get(name);
    if (entry?.timer) clearTimeout(entry.timer);
    this.retries.delete(name);
  }

  /** Leaves and detaches the channels of projects that are no longer in the list. */
  private detachGone(projects: readonly ConnectionProject[]): void {
    const keep = new Set(projects.filter((p) => p.attachable).map((p) => p.ablyChannelName));
    for (const [name, a] of this.attached) {
      if (keep.has(name)) continue;
      a.leave();
      a.link.channel.detach().catch(() => undefined);
      this.attached.delete(name);
      this.forgetRetry(name);
    }
  }

  onProjectsChanged(): void {
    if (!this.started) return this.tryStart();
    const projects = this.source.projects();
    this.detachGone(projects);
    // Only a project new to the list asks for a token; a refused one waits for its retry.
    const missing = projects.some((p) => p.attachable && !this.attached.has(p.ablyChannelName));
    if (!missing || !this.client) return;
    // A new token, so that its capability covers the new channels.
    this.client.auth
      .authorize()
      .catch((e: unknown) => log.warn('re-authorise failed:', errorText(e)))
      .finally(() => this.attachAll(this.source.projects()));
  }

  /** What this client enters presence with changed: every listed project hears it. */
  onPresenceChanged(): void {
    const listed = new Set(this.source.projects().map((p) => p.id));
    for (const a of this.attached.values()) {
      if (listed.has(a.link.projectId)) updatePresence(a.link.projectId, a.link.channel);
    }
  }

  /** Unmount: the client stays open; sign-out closes it. */
  stop(): void {
    if (this.started) for (const c of companions.items) c.stop();
    this.started = false;
    this.userChannel?.unsubscribe('refresh-projects', this.onRefresh);
    for (const a of this.attached.values()) a.leave();
    this.attached.clear();
    for (const name of [...this.retries.keys()]) this.forgetRetry(name);
  }
}
