// A moderation answer applied to the chat's copy of a message.
import { useMessagesStore, type ChatMessage, type ModerationStatus } from '@/features/chat';

/** Sets a message's status, only while the message is still in its list (the chat may have been cleared meanwhile). */
export function applyStatus(m: ChatMessage, status: ModerationStatus) {
  const store = useMessagesStore.getState();
  if (!store.messages[m.conversationId]?.some((x) => x.id === m.id)) return;
  store.upsertMessage(m.conversationId, { id: m.id, moderationStatus: status });
}
