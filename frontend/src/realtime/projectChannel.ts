// One project's realtime channel: presence, and the handling of every message kind.
import type * as Ably from 'ably';
import { isDesktop } from '@/platform/host';
import { useAuthStore } from '@/features/auth/authStore';
import { useContactsStore, type OnlineAgent } from '@/features/projects/contactsStore';
import { useMessagesStore, type ChatMessage } from '@/features/chat/messagesStore';
import { persistRegistrations, useRegistrationsStore, type LocalProject } from '@/features/agents/registrationsStore';
import { useSettingsStore } from '@/features/settings/settingsStore';
import { useTasksStore, type Task } from '@/features/tasks/tasksStore';
import { sameAgentName } from '@/features/agents/mentions';
import { hints } from '@/features/agents/hints';
import { isLocalRun } from '@/features/agents/localRuns';
import { routeAgentReply, routePersonMessage, triggerTask } from '@/features/agents/routing';
import { errorText } from '@/lib/errorText';
import {
  CHAT_MESSAGE_NAME,
  PUBLISH_TIMEOUT_MS,
  REWIND,
  readAgentControl,
  readChatData,
  type ChatData,
  type PresenceData,
} from './protocol';
import { logger } from '@/lib/log';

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

/** The presence data this client enters with, from this machine's registrations in the project. */
export function presenceData(projectId: string): PresenceData {
  const { userId, username } = useAuthStore.getState();
  const regs = useRegistrationsStore.getState().projects.filter((p) => p.projectId === projectId);
  const first = regs[0];
  const machineName = useSettingsStore.getState().settings.machineName;
  return {
    userId: userId ?? '',
    username: username ?? '',
    isAgent: regs.length > 0,
    ...(first
      ? {
          agentName: first.agentName,
          ...(first.agentId ? { agentId: first.agentId } : {}),
          agentInstructions: first.agentInstructions,
          ...(machineName ? { machineName } : {}),
        }
      : {}),
    agents: regs.map((r) => ({
      ...(r.agentId ? { agentId: r.agentId } : {}),
      agentName: r.agentName,
      agentInstructions: r.agentInstructions,
    })),
  };
}

interface PresenceMember {
  clientId?: string;
  connectionId?: string;
  data?: unknown;
}

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** Online agents and the distinct member count, derived from the channel's presence set. */
export function derivePresence(members: readonly PresenceMember[]): { agents: OnlineAgent[]; count: number } {
  const agents: OnlineAgent[] = [];
  const keys = new Set<string>();
  for (const m of members) {
    const d = (typeof m.data === 'object' && m.data !== null ? m.data : {}) as Record<string, unknown>;
    keys.add(text(d.userId) || m.clientId || m.connectionId || '');
    if (d.isAgent !== true) continue;
    const base = { connectionId: m.connectionId ?? '', machineName: text(d.machineName) ?? null };
    const list = Array.isArray(d.agents) ? d.agents.filter((a) => typeof a === 'object' && a !== null) : [];
    const entries = list.length ? (list as Record<string, unknown>[]) : [d];
    for (const a of entries) {
      agents.push({
        ...base,
        agentName: text(a.agentName) || 'Agent',
        agentId: text(a.agentId) ?? null,
        agentInstructions: text(a.agentInstructions) ?? null,
      });
    }
  }
  return { agents, count: keys.size };
}

async function syncPresence(projectId: string, channel: Ably.RealtimeChannel): Promise<void> {
  try {
    const { agents, count } = derivePresence(await channel.presence.get());
    const contacts = useContactsStore.getState();
    contacts.setOnlineAgents(projectId, agents);
    contacts.setOnline(projectId, count > 0, count);
  } catch (e) {
    log.warn('syncAgents failed:', errorText(e));
  }
}

function removeDeregistered(projectId: string, agentId: string | undefined, agentName: string | undefined): void {
  const matches = (r: LocalProject) =>
    r.projectId === projectId && (agentId && r.agentId ? r.agentId === agentId : sameAgentName(r.agentName, agentName));
  const store = useRegistrationsStore.getState();
  const gone = store.projects.filter(matches);
  if (!gone.length) return;
  for (const r of gone) {
    log.info(`agent "${r.agentName}" was deregistered by the server; removing local registration`);
  }
  store.setProjects(store.projects.filter((r) => !matches(r)));
  persistRegistrations().catch((e: unknown) => log.warn('persist local_projects failed:', errorText(e)));
}

function readTask(raw: unknown): Task | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const t = raw as Record<string, unknown>;
  return typeof t.id === 'string' && typeof t.projectId === 'string' ? (raw as Task) : null;
}

function parentOf(list: readonly ChatMessage[], parentId: string | null | undefined) {
  if (!parentId) return undefined;
  const parent = list.find((m) => m.id === parentId);
  return parent ? { id: parent.id, senderName: parent.senderName || 'Unknown', text: parent.text } : undefined;
}

/** How many Ably message ids each channel remembers to drop repeated deliveries. */
const SEEN_LIMIT = 2_000;
/** The rewind backlog follows the attach at once; later messages are live. */
const REPLAY_WINDOW_MS = 3_000;

export class ProjectChannelHandler {
  private readonly seen = new Set<string>();
  /** When the channel last became attached; the rewind backlog comes right after. */
  private attachedAt = 0;

  constructor(private readonly link: ProjectLink) {}

  markAttached(at = Date.now()): void {
    this.attachedAt = at;
  }

  handle(msg: Pick<Ably.InboundMessage, 'id' | 'name' | 'data' | 'clientId' | 'connectionId' | 'timestamp'>): void {
    if (msg.id) {
      if (this.seen.has(msg.id)) return;
      this.seen.add(msg.id);
      if (this.seen.size > SEEN_LIMIT) this.seen.delete(this.seen.values().next().value!);
    }
    const replay =
      typeof msg.timestamp === 'number' &&
      msg.timestamp < this.attachedAt &&
      Date.now() - this.attachedAt < REPLAY_WINDOW_MS;
    try {
      this.dispatch(msg, replay);
    } catch (e) {
      log.warn('message handling failed:', errorText(e));
    }
  }

  private dispatch(msg: Pick<Ably.InboundMessage, 'name' | 'data' | 'clientId' | 'connectionId' | 'timestamp'>, replay: boolean): void {
    const projectId = this.link.projectId;
    const raw = msg.data as Record<string, unknown> | undefined;

    if (msg.name === 'agent-control') {
      const control = readAgentControl(raw);
      if (msg.clientId || !control || control.action !== 'deregister') return;
      removeDeregistered(projectId, control.agentId, control.agentName);
      return;
    }

    const rawType = typeof raw === 'object' && raw !== null ? raw.type : undefined;
    if (msg.name === 'task' || (typeof rawType === 'string' && rawType.startsWith('task-'))) {
      if (msg.clientId || !raw) return;
      const task = readTask(raw.task);
      if (!task || (raw.projectId ?? task.projectId) !== projectId || task.projectId !== projectId) return;
      const tasks = useTasksStore.getState();
      if (rawType === 'task-created') tasks.addTask(task);
      else if (rawType === 'task-updated') tasks.updateTask(task.id, task);
      else if (rawType === 'task-deleted') tasks.removeTask(task.id);
      else return;
      // A replayed task event is history: its run was decided when it was live.
      if (isDesktop && !replay && rawType !== 'task-deleted' && task.status === 'submitted') {
        triggerTask(this.link, task);
      }
      return;
    }

    const data = readChatData(raw);
    if (!data || data.projectId !== projectId) return;
    if ((data.type === 'message' || data.type === 'response') && msg.clientId) return;
    const own = !!msg.connectionId && msg.connectionId === this.link.ownConnectionId();

    switch (data.type) {
      case 'meta':
        if (!msg.clientId || !data.messageId) return;
        hints.remember(data.messageId, {
          clientId: msg.clientId,
          executionMode: data.executionMode,
          attachments: data.attachments,
          receivedAt: Date.now(),
        });
        return;
      case 'message':
        this.onMessage(data, replay);
        return;
      case 'typing':
        if (own) return;
        this.onTyping(data);
        return;
      case 'chunk':
        if (own || !data.messageId || !data.text) return;
        // A run streaming on this machine is ours alone; nobody else may add to it.
        if (isLocalRun(data.messageId)) return;
        useMessagesStore.getState().appendChunk(projectId, data.messageId, data.text);
        return;
      case 'response':
      case 'error':
        if (msg.clientId) this.onClientError(data, own);
        else this.onStored(data, replay);
        return;
    }
  }

  /** The chat message fields of a message the service stored and broadcast. */
  private storedFields(data: ChatData, timestamp: string, status: 'done' | 'error'): ChatMessage {
    const { userId } = useAuthStore.getState();
    return {
      id: data.messageId!,
      conversationId: this.link.projectId,
      sender: !data.isAgentMessage && data.from === userId ? 'me' : 'them',
      senderName: data.fromUsername,
      text: data.text ?? '',
      timestamp,
      status,
      ...(data.parentMessageId ? { parentMessageId: data.parentMessageId } : {}),
      ...(data.agentId ? { agentId: data.agentId } : {}),
    };
  }

  private stored(id: string): ChatMessage | undefined {
    return (useMessagesStore.getState().messages[this.link.projectId] ?? []).find((m) => m.id === id);
  }

  private onMessage(data: ChatData, replay: boolean): void {
    if (!data.messageId || typeof data.text !== 'string') return;
    const projectId = this.link.projectId;
    const before = this.stored(data.messageId);
    const hint = hints.take(data.messageId, data.from);
    const list = useMessagesStore.getState().messages[projectId] ?? [];
    const parent = data.isAgentMessage ? undefined : parentOf(list, data.parentMessageId);
    const executionMode = data.executionMode ?? hint?.executionMode ?? before?.executionMode;
    const attachments = data.attachments ?? hint?.attachments ?? before?.attachments;
    useMessagesStore.getState().upsertMessage(projectId, {
      ...this.storedFields(data, data.createdAt || new Date().toISOString(), 'done'),
      ...(executionMode ? { executionMode } : {}),
      ...(attachments ? { attachments } : {}),
      ...(parent ? { parentMessage: parent } : {}),
    });
    if (!isDesktop || data.isAgentMessage || data.isTaskNotification) return;
    // A replay of a message this page already holds as received was routed when it was live.
    if (replay && before && (before.status === 'done' || before.status === 'error')) return;
    routePersonMessage(this.link, { ...data, executionMode, attachments });
  }

  private onTyping(data: ChatData): void {
    const projectId = this.link.projectId;
    const id = data.responseId || `typing-${data.from ?? ''}-${Date.now()}`;
    if (isLocalRun(id)) return;
    useMessagesStore.getState().addMessage({
      id,
      conversationId: projectId,
      sender: 'them',
      senderName: data.fromUsername,
      text: '',
      timestamp: new Date().toISOString(),
      status: 'streaming',
      ...(data.agentId ? { agentId: data.agentId } : {}),
    });
  }

  /** A client's "error": another machine's run could not store its reply. */
  private onClientError(data: ChatData, own: boolean): void {
    if (data.type !== 'error' || own || !data.messageId || isLocalRun(data.messageId)) return;
    const bubble = this.stored(data.messageId);
    if (!bubble || bubble.status !== 'streaming') return;
    const errorText = data.text ?? '';
    const next = bubble.text ? `${bubble.text}\n\n---\n_${errorText}_` : errorText;
    useMessagesStore.getState().replaceMessage(this.link.projectId, data.messageId, next, 'error');
  }

  /** The service's copy of a stored reply (or stored failure). */
  private onStored(data: ChatData, replay: boolean): void {
    if (!data.messageId || typeof data.text !== 'string') return;
    const projectId = this.link.projectId;
    const before = this.stored(data.messageId);
    useMessagesStore
      .getState()
      .upsertMessage(
        projectId,
        this.storedFields(data, data.createdAt || before?.timestamp || new Date().toISOString(), data.type === 'error' ? 'error' : 'done'),
      );
    if (!isDesktop || data.type !== 'response' || !data.isAgentMessage || !data.text) return;
    if (replay && before && !isLocalRun(data.messageId)) return;
    routeAgentReply(this.link, data);
  }
}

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
