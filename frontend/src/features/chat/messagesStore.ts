import { create } from 'zustand';
import { storage } from '@/platform/storage';
import { isObject } from '@/lib/json';

import type { AttachmentInfo } from '@/realtime/protocol';
export type { AttachmentInfo };

export type MessageStatus = 'sending' | 'sent' | 'streaming' | 'done' | 'error';
export type ModerationStatus = 'visible' | 'hidden' | 'removed';

export interface ChatMessage {
  id: string;
  conversationId: string;
  sender: 'me' | 'them';
  senderName?: string;
  text: string;
  timestamp: string;
  status: MessageStatus;
  executionMode?: 'auto' | 'plan';
  attachments?: AttachmentInfo[];
  parentMessageId?: string;
  parentMessage?: { id: string; senderName?: string; text: string };
  agentId?: string;
  moderationStatus?: ModerationStatus;
}

export type MessagesMap = Record<string, ChatMessage[]>;

export const CHAT_HISTORY_KEY = 'chat_messages';
export const HISTORY_SAVE_DELAY_MS = 1000;

interface MessagesState {
  messages: MessagesMap;
  loadMessages: (map: MessagesMap) => void;
  addMessage: (message: ChatMessage) => void;
  replaceMessage: (projectId: string, messageId: string, text: string, status: MessageStatus) => void;
  appendChunk: (projectId: string, messageId: string, text: string) => void;
  markDone: (projectId: string, messageId: string) => void;
  updateStatus: (projectId: string, messageId: string, status: MessageStatus) => void;
  upsertMessage: (projectId: string, message: Partial<ChatMessage> & { id: string }) => void;
  mergeServerMessages: (projectId: string, page: ChatMessage[]) => void;
  clearConversation: (projectId: string) => void;
}

const isMessage = (v: unknown): v is ChatMessage =>
  isObject(v) && typeof v.id === 'string' && typeof v.text === 'string' && typeof v.timestamp === 'string';

/** Keeps only well-formed message lists, so a damaged history never reaches the screens. */
export function sanitizeHistory(raw: unknown): MessagesMap {
  if (!isObject(raw)) return {};
  const out: MessagesMap = {};
  for (const [projectId, list] of Object.entries(raw)) {
    if (Array.isArray(list)) out[projectId] = list.filter(isMessage);
  }
  return out;
}

export async function loadChatHistory(): Promise<MessagesMap> {
  try {
    return sanitizeHistory(await storage.get(CHAT_HISTORY_KEY));
  } catch (e) {
    console.warn('Failed to load chat history:', e);
    return {};
  }
}

/** The stored form: messages still streaming or sending are left out. */
export function historySnapshot(map: MessagesMap): MessagesMap {
  const out: MessagesMap = {};
  for (const [projectId, list] of Object.entries(map)) {
    out[projectId] = list.filter((m) => m.status !== 'streaming' && m.status !== 'sending');
  }
  return out;
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;

function scheduleHistorySave(get: () => MessagesState) {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    storage.set(CHAT_HISTORY_KEY, historySnapshot(get().messages)).catch((e: unknown) => {
      console.warn('Failed to save chat history:', e);
    });
  }, HISTORY_SAVE_DELAY_MS);
}

/** Writes a pending history save now (used before the page goes away, and by tests). */
export async function flushChatHistory(): Promise<void> {
  if (saveTimer === null) return;
  clearTimeout(saveTimer);
  saveTimer = null;
  try {
    await storage.set(CHAT_HISTORY_KEY, historySnapshot(useMessagesStore.getState().messages));
  } catch (e) {
    console.warn('Failed to save chat history:', e);
  }
}

/** Drops a pending save without writing (sign-out of a deleted account). */
export function cancelChatHistorySave(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
}

const tsOf = (m: ChatMessage) => {
  const t = Date.parse(m.timestamp);
  return Number.isNaN(t) ? 0 : t;
};

/** The merge of one server page into a project's list; null when it brings nothing. */
export function mergePage(stored: ChatMessage[], page: ChatMessage[]): ChatMessage[] | null {
  const known = new Set(stored.map((m) => m.id));
  const seen = new Set<string>();
  const fresh: ChatMessage[] = [];
  for (const m of page) {
    if (known.has(m.id) || seen.has(m.id)) continue;
    seen.add(m.id);
    fresh.push(m);
  }
  const pageStatus = new Map<string, ModerationStatus>();
  for (const m of page) if (known.has(m.id) && m.moderationStatus) pageStatus.set(m.id, m.moderationStatus);
  let changed = false;
  const kept = stored.map((m) => {
    const next = pageStatus.get(m.id);
    if (next === undefined || next === (m.moderationStatus ?? 'visible')) return m;
    changed = true;
    return { ...m, moderationStatus: next };
  });
  if (fresh.length === 0 && !changed) return null;
  // Array.prototype.sort is stable: at equal times the page's new messages stay first.
  return [...fresh, ...kept].sort((a, b) => tsOf(a) - tsOf(b));
}

export const useMessagesStore = create<MessagesState>()((set, get) => {
  // Changes one message of one project; copies only that project's list.
  const changeOne = (projectId: string, messageId: string, fn: (m: ChatMessage) => ChatMessage | null) => {
    const list = get().messages[projectId];
    if (!list) return;
    // Changes land on recent messages (a streaming reply, a send's status), so look from the end.
    let i = list.length - 1;
    while (i >= 0 && list[i]!.id !== messageId) i--;
    if (i < 0) return;
    const next = fn(list[i]!);
    if (next === null) return;
    const copy = list.slice();
    copy[i] = next;
    set((s) => ({ messages: { ...s.messages, [projectId]: copy } }));
    scheduleHistorySave(get);
  };

  return {
    messages: {},

    loadMessages(map) {
      set({ messages: map });
    },

    addMessage(message) {
      const projectId = message.conversationId;
      const list = get().messages[projectId] ?? [];
      if (list.some((m) => m.id === message.id)) return;
      set((s) => ({ messages: { ...s.messages, [projectId]: [...list, message] } }));
      scheduleHistorySave(get);
    },

    replaceMessage(projectId, messageId, text, status) {
      changeOne(projectId, messageId, (m) => ({ ...m, text, status }));
    },

    appendChunk(projectId, messageId, text) {
      changeOne(projectId, messageId, (m) => (m.status === 'streaming' ? { ...m, text: m.text + text } : null));
    },

    markDone(projectId, messageId) {
      changeOne(projectId, messageId, (m) => ({ ...m, status: 'done' }));
    },

    updateStatus(projectId, messageId, status) {
      changeOne(projectId, messageId, (m) => ({ ...m, status }));
    },

    upsertMessage(projectId, message) {
      const list = get().messages[projectId] ?? [];
      const i = list.findIndex((m) => m.id === message.id);
      if (i < 0) {
        set((s) => ({ messages: { ...s.messages, [projectId]: [...list, message as ChatMessage] } }));
      } else {
        const merged: ChatMessage = { ...list[i]! };
        for (const [k, v] of Object.entries(message)) {
          if (v !== undefined) (merged as unknown as Record<string, unknown>)[k] = v;
        }
        const copy = list.slice();
        copy[i] = merged;
        set((s) => ({ messages: { ...s.messages, [projectId]: copy } }));
      }
      scheduleHistorySave(get);
    },

    mergeServerMessages(projectId, page) {
      const merged = mergePage(get().messages[projectId] ?? [], page);
      if (merged === null) return;
      set((s) => ({ messages: { ...s.messages, [projectId]: merged } }));
      scheduleHistorySave(get);
    },

    clearConversation(projectId) {
      set((s) => {
        const { [projectId]: _gone, ...rest } = s.messages;
        return { messages: rest };
      });
      scheduleHistorySave(get);
    },
  };
});

