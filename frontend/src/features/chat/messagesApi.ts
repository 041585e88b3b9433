// Project messages: history pages and storing a message, which the service then
// broadcasts on the project's channel.
import type { ChatMessage } from './messagesStore';
import { ApiError, errorDetail, pageMeta, path, service, serviceErrorOf, unwrap, type ServiceResponse } from '@/lib/http';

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

export class MessageApiError extends ApiError {
  constructor(status: number, detail: string, res?: ServiceResponse) {
    const svc = serviceErrorOf(res?.json);
    super(`persistMessage ${status}: ${detail}`, status, svc.code, svc.details, res?.json, detail);
    this.name = 'MessageApiError';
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
  projectId: string,
  userId: string | null | undefined,
  opts: { limit: number; before?: string | null },
): Promise<MessagePage> {
  const query = new URLSearchParams({ limit: String(opts.limit) });
  if (opts.before) query.set('before', opts.before);
  const res = await service.send(`${path`/api/projects/${projectId}/messages`}?${query}`);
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

export async function persistMessage(projectId: string, body: PersistBody): Promise<StoredMessage> {
  const payload: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(body)) if (v !== undefined && v !== null) payload[k] = v;
  const res = await service.send(path`/api/projects/${projectId}/messages`, { method: 'POST', body: payload });
  if (!res.ok) throw new MessageApiError(res.status, errorDetail(res.status, res.text, res.json), res);
  return unwrap<StoredMessage>(res.json);
}
