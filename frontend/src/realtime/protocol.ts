// The project channel's vocabulary. Every chat message travels under the name
// "message"; its data's `type` tells the kind.

/** An uploaded file as messages carry it. */
export interface AttachmentInfo {
  id: string;
  filename: string;
  mimeType: string;
  fileSize: number;
  blobUrl: string;
}

export const CHAT_MESSAGE_NAME = 'message';
export const REWIND = '2m';
export const PUBLISH_TIMEOUT_MS = 5_000;
export const META_RETRY_DELAY_MS = 500;
export const HEARTBEAT_INTERVAL_MS = 120_000;

export const userChannelName = (userId: string) => `vostrel:user:${userId}`;

export type ChatKind = 'message' | 'response' | 'error' | 'typing' | 'chunk' | 'meta';

/** The fields any kind may carry; which are set depends on the kind. */
export interface ChatData {
  type: ChatKind;
  projectId: string;
  from?: string;
  fromUsername?: string;
  text?: string;
  messageId?: string;
  responseId?: string;
  parentMessageId?: string | null;
  executionMode?: 'auto' | 'plan';
  attachments?: AttachmentInfo[];
  createdAt?: string;
  agentId?: string | null;
  agentName?: string;
  isAgentMessage?: boolean;
  isTaskNotification?: boolean;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const KINDS = new Set<string>(['message', 'response', 'error', 'typing', 'chunk', 'meta']);
const optText = (v: unknown) => v === undefined || v === null || typeof v === 'string';

function isAttachment(v: unknown): v is AttachmentInfo {
  return (
    isObject(v) &&
    typeof v.id === 'string' &&
    typeof v.filename === 'string' &&
    typeof v.mimeType === 'string' &&
    typeof v.fileSize === 'number' &&
    typeof v.blobUrl === 'string'
  );
}

/**
 * Reads a chat message's data, or null when it is not one we understand: another
 * shape, an unknown kind, a missing project, or fields of the wrong type.
 */
export function readChatData(raw: unknown): ChatData | null {
  if (!isObject(raw) || typeof raw.type !== 'string' || !KINDS.has(raw.type)) return null;
  if (typeof raw.projectId !== 'string' || raw.projectId === '') return null;
  for (const field of ['from', 'fromUsername', 'text', 'messageId', 'responseId', 'parentMessageId', 'createdAt', 'agentId', 'agentName']) {
    if (!optText(raw[field])) return null;
  }
  const data = { ...raw } as unknown as ChatData;
  if (raw.executionMode !== 'auto' && raw.executionMode !== 'plan') delete data.executionMode;
  if (Array.isArray(raw.attachments)) data.attachments = raw.attachments.filter(isAttachment);
  else delete data.attachments;
  data.isAgentMessage = raw.isAgentMessage === true;
  data.isTaskNotification = raw.isTaskNotification === true;
  return data;
}

export interface AgentControlData {
  action: string;
  agentId?: string;
  agentName?: string;
}

export function readAgentControl(raw: unknown): AgentControlData | null {
  if (!isObject(raw) || typeof raw.action !== 'string') return null;
  return {
    action: raw.action,
    ...(typeof raw.agentId === 'string' ? { agentId: raw.agentId } : {}),
    ...(typeof raw.agentName === 'string' ? { agentName: raw.agentName } : {}),
  };
}

export interface PresenceAgent {
  agentId?: string;
  agentName?: string;
  agentInstructions?: string;
}

export interface PresenceData {
  userId: string;
  username: string;
  isAgent: boolean;
  agentName?: string;
  agentId?: string;
  agentInstructions?: string;
  agents: PresenceAgent[];
  machineName?: string;
}
