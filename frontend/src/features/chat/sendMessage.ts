// Sending a user's message: the "meta" hint first when the message needs one, then the
// message itself through the service, which broadcasts it to every member.
import { v4 as uuidv4 } from 'uuid';
import { persistMessage } from './messagesApi';
import { useAuthStore } from '@/features/auth';
import { currentSession } from '@/lib/http';
import { useContactsStore } from '@/features/projects';
import { useMessagesStore, type AttachmentInfo } from './messagesStore';
import { errorText } from '@/lib/errorText';
import { getRealtimeClient } from '@/realtime/client';
import { publishWithTimeout } from '@/realtime/projectChannel';
import { CHAT_MESSAGE_NAME, META_RETRY_DELAY_MS, REWIND } from '@/realtime/protocol';
import { logger } from '@/lib/log';

const log = logger('useAbly');

export type SendResult = { ok: true; messageId: string } | { ok: false; error: string };

const NOT_SIGNED_IN = 'Not signed in — the message was not sent.';
const delay = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function sendMessage(
  projectId: string,
  text: string,
  executionMode: 'auto' | 'plan' = 'auto',
  attachments: AttachmentInfo[] = [],
  parentMessageId?: string | null,
): Promise<SendResult> {
  const project = useContactsStore.getState().contacts[projectId];
  const { userId, username } = useAuthStore.getState();
  if (!project || !userId || !username || !currentSession()) return { ok: false, error: NOT_SIGNED_IN };

  const messageId = uuidv4();
  if (executionMode !== 'auto' || attachments.length > 0) {
    const what = executionMode !== 'auto' ? 'in Plan mode' : 'with attachments';
    const unavailable = `Couldn't send ${what} — realtime connection unavailable. Please retry.`;
    const client = getRealtimeClient();
    if (!client) return { ok: false, error: unavailable };
    const channel = client.channels.get(project.ablyChannelName, { params: { rewind: REWIND } });
    const meta = { type: 'meta', from: userId, fromUsername: username, projectId, text: '', messageId, executionMode, attachments };
    try {
      await publishWithTimeout(channel, CHAT_MESSAGE_NAME, meta);
    } catch (first) {
      log.warn('meta publish failed, retrying once:', errorText(first));
      await delay(META_RETRY_DELAY_MS);
      try {
        await publishWithTimeout(channel, CHAT_MESSAGE_NAME, meta);
      } catch (second) {
        log.warn('meta publish failed:', errorText(second));
        return { ok: false, error: unavailable };
      }
    }
  }

  const store = useMessagesStore.getState();
  const parent = parentMessageId ? (store.messages[projectId] ?? []).find((m) => m.id === parentMessageId) : undefined;
  store.addMessage({
    id: messageId,
    conversationId: projectId,
    sender: 'me',
    senderName: username,
    text,
    timestamp: new Date().toISOString(),
    status: 'sending',
    executionMode,
    ...(attachments.length ? { attachments } : {}),
    ...(parentMessageId ? { parentMessageId } : {}),
    ...(parent ? { parentMessage: { id: parent.id, senderName: parent.senderName || 'Unknown', text: parent.text } } : {}),
  });

  persistMessage(projectId, { id: messageId, type: 'message', text, parentMessageId }).then(
    () => {
      const m = (useMessagesStore.getState().messages[projectId] ?? []).find((x) => x.id === messageId);
      if (m?.status === 'sending') useMessagesStore.getState().updateStatus(projectId, messageId, 'sent');
    },
    (e: unknown) => {
      log.warn('sendMessage failed:', errorText(e));
      useMessagesStore.getState().updateStatus(projectId, messageId, 'error');
    },
  );
  return { ok: true, messageId };
}
