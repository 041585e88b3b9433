// What the chat messages received on a project channel do to the chat: the stored copy of
// a person's message or an agent's reply, typing, streamed chunks, another machine's
// failed run, and the sender's hints. A feature that acts on a person's message or on an
// agent's reply once the chat holds it (the local agents, on the desktop only) registers
// for it at start; the web host registers nothing.
import { useAuthStore } from '@/features/auth';
import { type ChannelReceiver, type ProjectLink } from '@/realtime/projectChannel';
import { readChatData, type ChatData } from '@/realtime/protocol';
import { SlotTable } from '@/lib/slots';
import { hints } from './hints';
import { isLocalRun } from './localRuns';
import { appendStreamed, endStreamed } from './streamedText';
import { useMessagesStore, type ChatMessage } from './messagesStore';

export interface MessageRouting {
  /** A person's message the service stored, live (or replayed but not seen before). */
  personMessage(link: ProjectLink, data: ChatData): void;
  /** An agent's stored reply, live (or replayed for a run of this machine). */
  agentReply(link: ProjectLink, data: ChatData): void;
}

const routing = new SlotTable<MessageRouting>('chat message routing');

export function registerMessageRouting(handlers: Partial<MessageRouting>): void {
  routing.fill(handlers);
}

function parentOf(list: readonly ChatMessage[], parentId: string | null | undefined) {
  if (!parentId) return undefined;
  const parent = list.find((m) => m.id === parentId);
  return parent ? { id: parent.id, senderName: parent.senderName || 'Unknown', text: parent.text } : undefined;
}

const stored = (projectId: string, id: string): ChatMessage | undefined =>
  (useMessagesStore.getState().messages[projectId] ?? []).find((m) => m.id === id);

/** The chat message fields of a message the service stored and broadcast. */
function storedFields(projectId: string, data: ChatData, timestamp: string, status: 'done' | 'error'): ChatMessage {
  const { userId } = useAuthStore.getState();
  return {
    id: data.messageId!,
    conversationId: projectId,
    sender: !data.isAgentMessage && data.from === userId ? 'me' : 'them',
    senderName: data.fromUsername,
    text: data.text ?? '',
    timestamp,
    status,
    ...(data.parentMessageId ? { parentMessageId: data.parentMessageId } : {}),
    ...(data.agentId ? { agentId: data.agentId } : {}),
  };
}

function onMessage(link: ProjectLink, data: ChatData, replay: boolean): void {
  if (!data.messageId || typeof data.text !== 'string') return;
  const projectId = link.projectId;
  const before = stored(projectId, data.messageId);
  const hint = hints.take(data.messageId, data.from);
  const list = useMessagesStore.getState().messages[projectId] ?? [];
  const parent = data.isAgentMessage ? undefined : parentOf(list, data.parentMessageId);
  const executionMode = data.executionMode ?? hint?.executionMode ?? before?.executionMode;
  const attachments = data.attachments ?? hint?.attachments ?? before?.attachments;
  useMessagesStore.getState().upsertMessage(projectId, {
    ...storedFields(projectId, data, data.createdAt || new Date().toISOString(), 'done'),
    ...(executionMode ? { executionMode } : {}),
    ...(attachments ? { attachments } : {}),
    ...(parent ? { parentMessage: parent } : {}),
  });
  const route = routing.places.personMessage;
  if (!route || data.isAgentMessage || data.isTaskNotification) return;
  // A replay of a message this page already holds as received was routed when it was live.
  if (replay && before && (before.status === 'done' || before.status === 'error')) return;
  route(link, { ...data, executionMode, attachments });
}

function onTyping(projectId: string, data: ChatData): void {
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
function onClientError(projectId: string, data: ChatData, own: boolean): void {
  if (data.type !== 'error' || own || !data.messageId || isLocalRun(data.messageId)) return;
  endStreamed(data.messageId);
  const bubble = stored(projectId, data.messageId);
  if (!bubble || bubble.status !== 'streaming') return;
  const errorText = data.text ?? '';
  const next = bubble.text ? `${bubble.text}\n\n---\n_${errorText}_` : errorText;
  useMessagesStore.getState().replaceMessage(projectId, data.messageId, next, 'error');
}

/** The service's copy of a stored reply (or stored failure). */
function onStored(link: ProjectLink, data: ChatData, replay: boolean): void {
  if (!data.messageId || typeof data.text !== 'string') return;
  const projectId = link.projectId;
  if (!isLocalRun(data.messageId)) endStreamed(data.messageId);
  const before = stored(projectId, data.messageId);
  useMessagesStore
    .getState()
    .upsertMessage(
      projectId,
      storedFields(projectId, data, data.createdAt || before?.timestamp || new Date().toISOString(), data.type === 'error' ? 'error' : 'done'),
    );
  const route = routing.places.agentReply;
  if (!route || data.type !== 'response' || !data.isAgentMessage || !data.text) return;
  if (replay && before && !isLocalRun(data.messageId)) return;
  route(link, data);
}

export const receiveChatMessage: ChannelReceiver = (link, { msg, replay, own }) => {
  if (msg.name === 'agent-control' || msg.name === 'task') return;
  const raw = msg.data as Record<string, unknown> | undefined;
  const rawType = typeof raw === 'object' && raw !== null ? raw.type : undefined;
  if (typeof rawType === 'string' && rawType.startsWith('task-')) return;
  const data = readChatData(raw);
  const projectId = link.projectId;
  if (!data || data.projectId !== projectId) return;
  if ((data.type === 'message' || data.type === 'response') && msg.clientId) return;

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
      onMessage(link, data, replay);
      return;
    case 'typing':
      if (own) return;
      onTyping(projectId, data);
      return;
    case 'chunk':
      if (own || !data.messageId || !data.text) return;
      // A run streaming on this machine is ours alone; nobody else may add to it.
      if (isLocalRun(data.messageId)) return;
      appendStreamed(projectId, data.messageId, data.text);
      return;
    case 'response':
    case 'error':
      if (msg.clientId) onClientError(projectId, data, own);
      else onStored(link, data, replay);
      return;
  }
};
