// A local agent run: a streaming bubble, the "typing" marker, the run through the back
// end, chunks onto the channel at most every 200 ms, and the whole reply stored with
// the service under the run's reply id, which also names the bubble and the chunks.
import { v4 as uuidv4 } from 'uuid';
import { listenEvent, runAgentStream } from '@/platform/bridge';
import { fetchTextContent } from '@/features/chat';
import { fetchClientKeys, reportUsage } from './clientKeys';
import { MessageApiError, persistMessage } from '@/features/chat';
import { useMessagesStore, type AttachmentInfo, type ChatMessage } from '@/features/chat';
import { findRegistration, useRegistrationsStore, type LocalProject } from './registrationsStore';
import { currentSession } from '@/lib/http';
import { useSettingsStore } from '@/features/settings';
import type { ProjectLink } from '@/realtime/projectChannel';
import { errorText } from '@/lib/errorText';
import { ensureAgent } from './agentSync';
import { beginLocalRun, endLocalRun } from '@/features/chat';
import {
  CLI_TOO_OLD_TEXT,
  attachmentsBlock,
  conversationContext,
  costCents,
  isTooOldApiErrorLine,
  reportsCliTooOld,
  systemPrompt,
} from './runText';
import { logger } from '@/lib/log';

const log = logger('useAbly');

export const CHUNK_INTERVAL_MS = 200;

export interface LocalRunRequest {
  link: ProjectLink;
  registration: LocalProject;
  /** The agent's name as shown on its bubble. */
  displayName: string;
  ownUserId: string;
  prompt: string;
  parentMessageId?: string | null;
  executionMode?: 'auto' | 'plan';
  attachments?: AttachmentInfo[] | null;
  onComplete?: (success: boolean) => void;
}

interface ChunkEvent {
  responseId: string;
  chunk: string;
  done: boolean;
  error: string | null;
}
interface SessionEvent {
  responseId: string;
  sessionId: string;
}
interface FallbackEvent {
  responseId: string;
  provider: string;
  message: string;
}
interface UsageEventPayload {
  responseId: string;
  provider?: string;
  model?: string | null;
  inputTokens?: number;
  outputTokens?: number;
  costUsd?: number | null;
}

export type PostResult = { ok: true } | { ok: false; reason: string };

/** Stores a message under the agent's service id, registering the agent first when needed. */
export async function postAgentMessage(
  registration: LocalProject,
  message: { id: string; type: 'message' | 'response' | 'error'; text: string; parentMessageId?: string | null },
): Promise<PostResult> {
  if (!currentSession()) return { ok: false, reason: 'not signed in to the server' };
  let agentId = findRegistration(registration.projectId, registration.agentName)?.agentId ?? registration.agentId;
  if (!agentId) {
    const ensured = await ensureAgent(registration);
    if (!ensured.ok) {
      log.warn(
        `agent "${registration.agentName}" is not registered with the server; message ${message.id} not delivered`,
      );
      return { ok: false, reason: `this agent could not be registered with the server (${ensured.message})` };
    }
    agentId = ensured.agentId;
  }
  try {
    await persistMessage(registration.projectId, { ...message, agentId });
    return { ok: true };
  } catch (e) {
    const reason = e instanceof MessageApiError ? `${e.detail} (HTTP ${e.status})` : errorText(e);
    log.warn('postAgentMessage failed:', reason);
    return { ok: false, reason };
  }
}

function projectMessages(projectId: string): ChatMessage[] {
  return useMessagesStore.getState().messages[projectId] ?? [];
}

function bubbleText(projectId: string, id: string): string {
  return projectMessages(projectId).find((m) => m.id === id)?.text ?? '';
}

export async function startLocalRun(req: LocalRunRequest): Promise<void> {
  const { link, registration, displayName } = req;
  const projectId = registration.projectId;
  const mode = req.executionMode ?? 'auto';
  const replyId = uuidv4();
  const agentId = () => findRegistration(projectId, registration.agentName)?.agentId ?? registration.agentId;
  const messages = useMessagesStore.getState();
  beginLocalRun(replyId);

  messages.addMessage({
    id: replyId,
    conversationId: projectId,
    sender: 'them',
    senderName: displayName,
    text: '',
    timestamp: new Date().toISOString(),
    status: 'streaming',
    executionMode: mode,
    ...(req.parentMessageId ? { parentMessageId: req.parentMessageId } : {}),
    ...(agentId() ? { agentId: agentId() } : {}),
  });

  link
    .publish({
      type: 'typing',
      from: req.ownUserId,
      fromUsername: displayName,
      projectId,
      text: '',
      messageId: uuidv4(),
      responseId: replyId,
      agentName: displayName,
      agentId: agentId() ?? null,
    })
    .catch((e: unknown) => log.warn('typing publish failed:', errorText(e)));

  const context = conversationContext(projectMessages(projectId), replyId);

  // Text waiting for the next "chunk" message; the timer batches it.
  let pending = '';
  let timer: ReturnType<typeof setTimeout> | null = null;
  let sawTooOldLine = false;
  let finished = false;
  const unlisteners: Array<() => void> = [];

  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (!pending) return;
    const text = pending;
    pending = '';
    link
      .publish({ type: 'chunk', from: req.ownUserId, fromUsername: displayName, projectId, text, messageId: replyId, agentName: displayName })
      .catch((e: unknown) => log.warn('chunk publish failed:', errorText(e)));
  };
  const stopTimer = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };

  const deliver = async (type: 'response' | 'error', text: string) => {
    const result = await postAgentMessage(registration, { id: replyId, type, text, parentMessageId: req.parentMessageId ?? null });
    if (result.ok) return;
    const store = useMessagesStore.getState();
    const bubble = projectMessages(projectId).find((m) => m.id === replyId);
    store.replaceMessage(
      projectId,
      replyId,
      `${bubble?.text ?? ''}\n\n---\n_Not delivered to the project: ${result.reason}_`,
      bubble?.status ?? 'error',
    );
    link
      .publish({
        type: 'error',
        from: req.ownUserId,
        fromUsername: displayName,
        projectId,
        text: `Delivery failed: ${result.reason}`,
        messageId: replyId,
        agentName: displayName,
        agentId: agentId() ?? null,
        isAgentMessage: true,
        parentMessageId: req.parentMessageId ?? null,
      })
      .catch((e: unknown) => log.warn('delivery-failure publish failed:', errorText(e)));
  };

  /** Ends the run once: the bubble's final text and status, then the stored reply. */
  const finish = (success: boolean, bubble: string | null, delivered: string) => {
    if (finished) return;
    finished = true;
    stopTimer();
    for (const un of unlisteners.splice(0)) un();
    const store = useMessagesStore.getState();
    if (bubble === null) store.markDone(projectId, replyId);
    else store.replaceMessage(projectId, replyId, bubble, 'error');
    endLocalRun(replyId);
    void deliver(success ? 'response' : 'error', delivered).finally(() => req.onComplete?.(success));
  };

  const tooOld = () => finish(false, CLI_TOO_OLD_TEXT, CLI_TOO_OLD_TEXT);

  const failWith = (message: string) => {
    if (reportsCliTooOld(message)) return tooOld();
    const text = `Agent error: ${message}`;
    finish(false, bubbleText(projectId, replyId) + text, text);
  };

  const onChunk = (e: ChunkEvent) => {
    if (finished) return;
    if (e.done) {
      flush();
      const current = bubbleText(projectId, replyId);
      if (sawTooOldLine || isTooOldApiErrorLine(current)) return tooOld();
      if (current) return finish(true, null, current);
      return failWith('empty response');
    }
    if (typeof e.error === 'string') {
      stopTimer();
      return failWith(e.error);
    }
    if (!e.chunk) return;
    if (isTooOldApiErrorLine(e.chunk)) {
      sawTooOldLine = true;
      return;
    }
    useMessagesStore.getState().appendChunk(projectId, replyId, e.chunk);
    pending += e.chunk;
    if (!timer) timer = setTimeout(flush, CHUNK_INTERVAL_MS);
  };

  const onFallback = (e: FallbackEvent) => {
    if (finished) return;
    const current = bubbleText(projectId, replyId);
    // Kept in the bubble and so in the stored reply, but never sent as a chunk.
    useMessagesStore.getState().replaceMessage(projectId, replyId, `${current}\n\n---\n_${e.message}_`, 'streaming');
  };

  const onUsage = (e: UsageEventPayload) => {
    if (!currentSession()) return;
    const machine = useSettingsStore.getState().settings.machineName;
    const cents = costCents(e.costUsd);
    reportUsage(projectId, [
      {
        provider: e.provider || registration.agentProvider || 'claude',
        ...(e.model ? { model: e.model } : {}),
        ...(agentId() ? { agentId: agentId() } : {}),
        agentName: displayName,
        ...(machine ? { agentMachine: machine } : {}),
        eventType: 'response',
        inputTokens: e.inputTokens ?? 0,
        outputTokens: e.outputTokens ?? 0,
        ...(cents !== undefined ? { costCents: cents } : {}),
        responseId: replyId,
      },
    ]);
  };

  const onSession = (e: SessionEvent) => {
    if (typeof e.sessionId === 'string' && e.sessionId) {
      useRegistrationsStore.getState().setSessionId(projectId, registration.agentName, e.sessionId);
    }
  };

  const mine = <T extends { responseId?: unknown }>(handler: (e: T) => void) => (e: T) => {
    if (e && typeof e === 'object' && e.responseId === replyId) handler(e);
  };

  try {
    const subscriptions = await Promise.all([
      listenEvent<ChunkEvent>('agent-chunk', mine(onChunk)),
      listenEvent<SessionEvent>('agent-session', mine(onSession)),
      listenEvent<FallbackEvent>('agent-auth-fallback', mine(onFallback)),
      listenEvent<UsageEventPayload>('agent-usage', mine(onUsage)),
    ]);
    if (finished) subscriptions.forEach((un) => un());
    else unlisteners.push(...subscriptions);

    const session = currentSession();
    const attachments = req.attachments?.length ? req.attachments : null;
    const prompt =
      req.prompt +
      (attachments
        ? await attachmentsBlock(
            attachments,
            session ? (a) => fetchTextContent(a.id, a.mimeType, a.filename) : null,
          )
        : '');
    const current = findRegistration(projectId, registration.agentName) ?? registration;
    const clientApiKeys = session ? await fetchClientKeys(projectId) : null;

    await runAgentStream({
      prompt,
      projectDir: current.projectDir,
      responseId: replyId,
      systemPrompt: systemPrompt(mode, current.agentInstructions),
      conversationContext: context,
      agentProvider: current.agentProvider || 'claude',
      ...(current.customCommand ? { customCommand: current.customCommand } : {}),
      capability: current.capability || 'standard',
      executionMode: mode,
      ...(attachments
        ? {
            attachments: attachments.map(({ id, filename, mimeType, fileSize, blobUrl }) => ({
              id,
              filename,
              mimeType,
              fileSize,
              blobUrl,
            })),
          }
        : {}),
      ...(current.currentSessionId ? { sessionId: current.currentSessionId } : {}),
      ...(clientApiKeys ? { clientApiKeys } : {}),
      ...(session ? { authToken: session.token } : {}),
    });
  } catch (e) {
    failWith(errorText(e));
  }
}
