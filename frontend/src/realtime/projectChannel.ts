// One project's realtime channel as transport: attaching with the rewind window, dropping
// repeated deliveries, telling the rewind backlog from live messages and our own echoes
// from others, presence, and publishing with a time-out. What a message means is for the
// features: each registers a receiver at start (the chat, the tasks, the local agents on
// the desktop), and a presence source says what this client enters with and what the
// channel's presence set changes.
import type * as Ably from 'ably';
import { errorText } from '@/lib/errorText';
import { logger } from '@/lib/log';
import { SlotList, SlotTable } from '@/lib/slots';
import { CHAT_MESSAGE_NAME, PUBLISH_TIMEOUT_MS, REWIND, type ChatData, type PresenceData } from './protocol';

const log = logger('useAbly');

export interface ProjectRef {
  id: string;
  ablyChannelName: string;
}

/** What local runs and the send action need of an attached channel. */
export interface ProjectLink {
  projectId: string;
  channelName: string;
  channel: Ably.RealtimeChannel;
  /** This page's connection id; messages stamped with it are our own echoes. */
  ownConnectionId(): string | undefined;
  /** Publishes chat data; fails with "publish timed out" after 5 s without an answer. */
  publish(data: ChatData): Promise<void>;
}

export function publishWithTimeout(
  channel: Ably.RealtimeChannel,
  name: string,
  data: unknown,
  timeoutMs = PUBLISH_TIMEOUT_MS,
): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('publish timed out')), timeoutMs);
  });
  return Promise.race([channel.publish(name, data).then(() => undefined), timeout]).finally(() => clearTimeout(timer));
}

export type InboundChannelMessage = Pick<Ably.InboundMessage, 'id' | 'name' | 'data' | 'clientId' | 'connectionId' | 'timestamp'>;

/** A message as a receiver gets it. */
export interface ReceivedMessage {
  msg: InboundChannelMessage;
  /** Part of the rewind backlog that follows an attach: history, decided when it was live. */
  replay: boolean;
  /** Published by this page's own connection. */
  own: boolean;
}

/** A feature's part of a project channel: it acts on the messages it knows and ignores the rest. */
export type ChannelReceiver = (link: ProjectLink, received: ReceivedMessage) => void;

const receivers = new SlotList<ChannelReceiver>('project channel receiver');

/** Registered once at start by each feature that reads project channels, in the order they run. */
export function registerChannelReceiver(receiver: ChannelReceiver): void {
  receivers.add(receiver);
}

export interface PresenceMember {
  clientId?: string;
  connectionId?: string;
  data?: unknown;
}

/** What this client enters a project's presence with, and who hears of the presence set. */
export interface PresenceSource {
  data(projectId: string): PresenceData;
  changed(projectId: string, members: readonly PresenceMember[]): void;
}

const presence = new SlotTable<{ source: PresenceSource }>('presence');

export function registerPresenceSource(source: PresenceSource): void {
  presence.fill({ source });
}

/** How many Ably message ids each channel remembers to drop repeated deliveries. */
const SEEN_LIMIT = 2_000;
/** The rewind backlog follows the attach at once; later messages are live. */
const REPLAY_WINDOW_MS = 3_000;

export class ProjectChannelHandler {
  private readonly seen = new Set<string>();
  /** When the channel last became attached; the rewind backlog comes right after. */
  private attachedAt = 0;

  constructor(
    private readonly link: ProjectLink,
    private readonly handlers: readonly ChannelReceiver[] = receivers.items,
  ) {}

  markAttached(at = Date.now()): void {
    this.attachedAt = at;
  }

  handle(msg: InboundChannelMessage): void {
    if (msg.id) {
      if (this.seen.has(msg.id)) return;
      this.seen.add(msg.id);
      if (this.seen.size > SEEN_LIMIT) this.seen.delete(this.seen.values().next().value!);
    }
    const replay =
      typeof msg.timestamp === 'number' &&
      msg.timestamp < this.attachedAt &&
      Date.now() - this.attachedAt < REPLAY_WINDOW_MS;
    const own = !!msg.connectionId && msg.connectionId === this.link.ownConnectionId();
    for (const receive of this.handlers) {
      try {
        receive(this.link, { msg, replay, own });
      } catch (e) {
        log.warn('message handling failed:', errorText(e));
      }
    }
  }
}

async function syncPresence(projectId: string, channel: Ably.RealtimeChannel): Promise<void> {
  const source = presence.places.source;
  if (!source) return;
  try {
    source.changed(projectId, await channel.presence.get());
  } catch (e) {
    log.warn('syncAgents failed:', errorText(e));
  }
}

const presenceData = (projectId: string): PresenceData | undefined => presence.places.source?.data(projectId);

export function enterPresence(projectId: string, channel: Ably.RealtimeChannel): void {
  channel.presence
    .enter(presenceData(projectId))
    .then(() => syncPresence(projectId, channel))
    .catch((e: unknown) => log.warn('presence.enter failed:', errorText(e)));
}

export function updatePresence(projectId: string, channel: Ably.RealtimeChannel): void {
  channel.presence
    .update(presenceData(projectId))
    .catch((e: unknown) => log.warn('presence.update failed:', errorText(e)));
}

/**
 * Attaches a project's channel with the rewind window: subscribes, enters presence and
 * returns the link and a function that leaves presence and unsubscribes.
 */
export function attachProjectChannel(client: Ably.Realtime, project: ProjectRef): { link: ProjectLink; leave: () => void } {
  const channel = client.channels.get(project.ablyChannelName, { params: { rewind: REWIND } });
  const link: ProjectLink = {
    projectId: project.id,
    channelName: project.ablyChannelName,
    channel,
    ownConnectionId: () => client.connection.id ?? undefined,
    publish: (data) => publishWithTimeout(channel, CHAT_MESSAGE_NAME, data),
  };
  const handler = new ProjectChannelHandler(link);
  const onMessage = (m: Ably.InboundMessage) => handler.handle(m);
  const onPresence = () => void syncPresence(project.id, channel);
  const onAttached = () => handler.markAttached();
  channel.on('attached', onAttached);
  channel
    .subscribe(onMessage)
    .catch((e: unknown) => log.warn('attach failed:', project.ablyChannelName, errorText(e)));
  channel.presence.subscribe(['enter', 'update', 'leave'], onPresence).catch(() => undefined);
  enterPresence(project.id, channel);
  return {
    link,
    leave: () => {
      channel.off('attached', onAttached);
      channel.unsubscribe(onMessage);
      channel.presence.unsubscribe(onPresence);
      channel.presence.leave().catch(() => undefined);
    },
  };
}
