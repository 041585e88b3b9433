// A local agent run: a streaming bubble, the "typing" marker, the run through the back
// end, chunks onto the channel at most every 200 ms, and the whole reply stored with
// the service under the run's reply id, which also names the bubble and the chunks. The
// run's events come through ./runEvents, the chunks are gathered by ./chunkBatch, its usage goes out through ./runUsage and the
// reply is stored by ./agentMessages; what a run does at each event is ./runState's.
import { v4 as uuidv4 } from 'uuid';
import { runAgentStream } from '@/platform/bridge';
import { fetchTextContent } from '@/features/chat';
import { fetchClientKeys } from './clientKeys';
import { useMessagesStore, type AttachmentInfo, type ChatMessage } from '@/features/chat';
import { findRegistration, useRegistrationsStore, type LocalProject } from '@/features/projects';
import { currentSession } from '@/lib/http';
import type { ProjectLink } from '@/realtime/projectChannel';
import { errorText } from '@/lib/errorText';
import { appendStreamed, beginLocalRun, endLocalRun, endStreamed, flushStreamed } from '@/features/chat';
import { postAgentMessage } from './agentMessages';
import { ChunkBatch } from './chunkBatch';
import { listenForRun, type ChunkEvent, type FallbackEvent, type SessionEvent, type UsageEventPayload } from './runEvents';
import { reportRunUsage } from './runUsage';
import { attachmentsBlock, conversationContext, systemPrompt } from './runText';
import { step, type RunEvent, type RunState } from './runState';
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

function projectMessages(projectId: string): ChatMessage[] {
  return useMessagesStore.getState().messages[projectId] ?? [];
}

function bubbleText(projectId: string, id: string): string {
  return projectMessages(projectId).find((m) => m.id === id)?.text ?? '';
}

/**
 * One run's reply on the page: its bubble, the chunks batched onto the channel, the
 * state it is in (see runState) and the stored reply once it ends.
 */
class LocalRun {
  readonly replyId = uuidv4();
  readonly projectId: string;
  private state: RunState = 'streaming';
  private readonly chunks = new ChunkBatch((text) => this.publishChunk(text), CHUNK_INTERVAL_MS);
  private readonly unlisteners: Array<() => void> = [];

  constructor(private readonly req: LocalRunRequest) {
    this.projectId = req.registration.projectId;
  }

  get ended(): boolean {
    return this.state === 'ended';
  }

  agentId(): string | undefined {
    return findRegistration(this.projectId, this.req.registration.agentName)?.agentId ?? this.req.registration.agentId;
  }

  /** The streaming bubble and the "typing" marker on the channel. */
  open(mode: 'auto' | 'plan') {
    const { req, replyId, projectId } = this;
    beginLocalRun(replyId);
    useMessagesStore.getState().addMessage({
      id: replyId,
      conversationId: projectId,
      sender: 'them',
      senderName: req.displayName,
      text: '',
      timestamp: new Date().toISOString(),
      status: 'streaming',
      executionMode: mode,
      ...(req.parentMessageId ? { parentMessageId: req.parentMessageId } : {}),
      ...(this.agentId() ? { agentId: this.agentId() } : {}),
    });
    req.link
      .publish({
        type: 'typing',
        from: req.ownUserId,
        fromUsername: req.displayName,
        projectId,
        text: '',
        messageId: uuidv4(),
        responseId: replyId,
        agentName: req.displayName,
        agentId: this.agentId() ?? null,
      })
      .catch((e: unknown) => log.warn('typing publish failed:', errorText(e)));
  }

  /** Listens for this run's events until it ends (unlistening at once if it ended meanwhile). */
  async listen() {
    const subscriptions = await listenForRun(this.replyId, {
      onChunk: (e) => this.onChunk(e),
      onSession: (e) => this.onSession(e),
      onFallback: (e) => this.onFallback(e),
      onUsage: (e) => this.onUsage(e),
    });
    if (this.ended) subscriptions.forEach((un) => un());
    else this.unlisteners.push(...subscriptions);
  }

  private onChunk(e: ChunkEvent) {
    // Deltas reach the bubble once per frame; its end must see all of them.
    if (e.done || typeof e.error === 'string') flushStreamed(this.replyId);
    const bubble = () => bubbleText(this.projectId, this.replyId);
    if (e.done) this.apply({ kind: 'done', bubble: bubble() });
    else if (typeof e.error === 'string') this.apply({ kind: 'error', message: e.error, bubble: bubble() });
    else this.apply({ kind: 'chunk', text: e.chunk });
  }

  private onFallback(e: FallbackEvent) {
    this.apply({ kind: 'note' }, e.message);
  }

  fail(message: string) {
    flushStreamed(this.replyId);
    this.apply({ kind: 'error', message, bubble: bubbleText(this.projectId, this.replyId) });
  }

  private apply(event: RunEvent, note = '') {
    const [next, effect] = step(this.state, event);
    this.state = next;
    const store = useMessagesStore.getState();
    switch (effect.kind) {
      case 'append':
        appendStreamed(this.projectId, this.replyId, effect.text);
        this.chunks.add(effect.text);
        return;
      case 'note':
        // Kept in the bubble and so in the stored reply, but never sent as a chunk. The line
        // break after it keeps the retry's text from running into the note.
        endStreamed(this.replyId);
        store.replaceMessage(this.projectId, this.replyId, `${bubbleText(this.projectId, this.replyId)}\n\n---\n_${note}_\n`, 'streaming');
        return;
      case 'end':
        if (effect.flush) this.chunks.flush();
        this.chunks.stop();
        for (const un of this.unlisteners.splice(0)) un();
        endStreamed(this.replyId);
        if (effect.bubble === null) store.markDone(this.projectId, this.replyId);
        else store.replaceMessage(this.projectId, this.replyId, effect.bubble, 'error');
        endLocalRun(this.replyId);
        void this.deliver(effect.success ? 'response' : 'error', effect.delivered).finally(() => this.req.onComplete?.(effect.success));
        return;
    }
  }

  private publishChunk(text: string) {
    const { req } = this;
    req.link
      .publish({ type: 'chunk', from: req.ownUserId, fromUsername: req.displayName, projectId: this.projectId, text, messageId: this.replyId, agentName: req.displayName })
      .catch((e: unknown) => log.warn('chunk publish failed:', errorText(e)));
  }

  /** Stores the final reply; when that fails, the bubble and the channel say it was not delivered. */
  private async deliver(type: 'response' | 'error', text: string) {
    const { req, replyId, projectId } = this;
    const result = await postAgentMessage(req.registration, { id: replyId, type, text, parentMessageId: req.parentMessageId ?? null });
    if (result.ok) return;
    const bubble = projectMessages(projectId).find((m) => m.id === replyId);
    useMessagesStore
      .getState()
      .replaceMessage(projectId, replyId, `${bubble?.text ?? ''}\n\n---\n_Not delivered to the project: ${result.reason}_`, bubble?.status ?? 'error');
    req.link
      .publish({
        type: 'error',
        from: req.ownUserId,
        fromUsername: req.displayName,
        projectId,
        text: `Delivery failed: ${result.reason}`,
        messageId: replyId,
        agentName: req.displayName,
        agentId: this.agentId() ?? null,
        isAgentMessage: true,
        parentMessageId: req.parentMessageId ?? null,
      })
      .catch((e: unknown) => log.warn('delivery-failure publish failed:', errorText(e)));
  }

  private onUsage(e: UsageEventPayload) {
    reportRunUsage(
      { projectId: this.projectId, replyId: this.replyId, displayName: this.req.displayName, provider: this.req.registration.agentProvider, agentId: this.agentId() },
      e,
    );
  }

  private onSession(e: SessionEvent) {
    if (typeof e.sessionId === 'string' && e.sessionId) {
      useRegistrationsStore.getState().setSessionId(this.projectId, this.req.registration.agentName, e.sessionId);
    }
  }
}

export async function startLocalRun(req: LocalRunRequest): Promise<void> {
  const projectId = req.registration.projectId;
  const mode = req.executionMode ?? 'auto';
  const run = new LocalRun(req);
  run.open(mode);
  const context = conversationContext(projectMessages(projectId), run.replyId);

  try {
    await run.listen();

    const session = currentSession();
    const attachments = req.attachments?.length ? req.attachments : null;
    const prompt =
      req.prompt + (attachments ? await attachmentsBlock(attachments, session ? (a) => fetchTextContent(a.id, a.mimeType, a.filename) : null) : '');
    const current = findRegistration(projectId, req.registration.agentName) ?? req.registration;
    const clientApiKeys = session ? await fetchClientKeys(projectId) : null;

    await runAgentStream({
      prompt,
      projectDir: current.projectDir,
      responseId: run.replyId,
      systemPrompt: systemPrompt(mode, current.agentInstructions),
      conversationContext: context,
      agentProvider: current.agentProvider || 'claude',
      ...(current.customCommand ? { customCommand: current.customCommand } : {}),
      capability: current.capability || 'standard',
      executionMode: mode,
      ...(attachments ? { attachments: attachments.map(({ id, filename, mimeType, fileSize, blobUrl }) => ({ id, filename, mimeType, fileSize, blobUrl })) } : {}),
      ...(current.currentSessionId ? { sessionId: current.currentSessionId } : {}),
      ...(clientApiKeys ? { clientApiKeys } : {}),
      ...(session ? { authToken: session.token } : {}),
    });
  } catch (e) {
    run.fail(errorText(e));
  }
}
