// Project messages: history pages and storing a message, which the service then
// broadcasts on the project's channel.
import type { ChatMessage } from './messagesStore';
import { errorDetail, pageMeta, path, send, unwrap } from '@/lib/http';

export interface StoredMessage {
  id: string;
  projectId: string;
  senderType?: string;
  senderId?: string | null;
  senderName?: string;
  senderAgentId?: string | null;
  text: string;
  type?: 'message' | 'response' | 'error' | string;
  createdAt: string;
  parentMessageId?: string | null;
  moderationStatus?: ChatMessage['moderationStatus'];
}

export class MessageApiError extends Error {
  readonly status: number;
  readonly detail: string;
  constructor(status: number, detail: string) {
    super(`persistMessage ${status}: ${detail}`);
    this.name = 'MessageApiError';
    this.status = status;
    this.detail = detail;
  }
}

export function toChatMessage(m: StoredMessage, userId: string | null | undefined): ChatMessage {
  return {
    id: m.id,
    conversationId: m.projectId,
    sender: m.senderType === 'user' && !!userId && m.senderId === userId ? 'me' : 'them',
    senderName: m.senderName,
    text: m.text,
    timestamp: m.createdAt,
    status: m.type === 'error' ? 'error' : 'done',
    ...(m.parentMessageId ? { parentMessageId: m.parentMessageId } : {}),
    ...(m.senderAgentId ? { agentId: m.senderAgentId } : {}),
    ...(m.moderationStatus ? { moderationStatus: m.moderationStatus } : {}),
  };
}

export interface MessagePage {
  messages: ChatMessage[];
  hasMore: boolean;
  cursor: string | null;
}

export async function fetchMessages(
  baseUrl: string,
  token: string,
  projectId: string,
  userId: string | null | undefined,
  opts: { limit: number; before?: string | null },
): Promise<MessagePage> {
  const query = new URLSearchParams({ limit: String(opts.limit) });
  if (opts.before) query.set('before', opts.before);
  const res = await send(baseUrl, `${path`/api/projects/${projectId}/messages`}?${query}`, { token });
  if (!res.ok) throw new Error(`fetchMessages ${res.status}: ${res.text.slice(0, 200)}`);
  const data = unwrap<unknown>(res.json);
  const list = Array.isArray(data) ? (data as StoredMessage[]) : [];
  return { messages: list.map((m) => toChatMessage(m, userId)), ...pageMeta(res.json) };
}

export interface PersistBody {
  id: string;
  agentId?: string;
  type?: 'message' | 'response' | 'error';
  text: string;
  parentMessageId?: string | null;
  mentions?: string[];
}

export async function persistMessage(baseUrl: string, token: string, projectId: string, body: PersistBody): Promise<StoredMessage> {
  const payload: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(body)) if (v !== undefined && v !== null) payload[k] = v;
  const res = await send(baseUrl, path`/api/projects/${projectId}/messages`, { method: 'POST', token, body: payload });
  if (!res.ok) throw new MessageApiError(res.status, errorDetail(res.status, res.text, res.json));
  return unwrap<StoredMessage>(res.json);
}
