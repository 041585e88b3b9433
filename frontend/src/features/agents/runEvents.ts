// What the back end tells the page about one run, each event naming the run by its reply
// id: the reply's chunks and its end, the agent session it started, a provider's
// authentication fallback, and the tokens and cost it used.
import { listenEvent } from '@/platform/bridge';

export interface ChunkEvent {
  responseId: string;
  chunk: string;
  done: boolean;
  error: string | null;
}
export interface SessionEvent {
  responseId: string;
  sessionId: string;
}
export interface FallbackEvent {
  responseId: string;
  provider: string;
  message: string;
}
export interface UsageEventPayload {
  responseId: string;
  provider?: string;
  model?: string | null;
  inputTokens?: number;
  outputTokens?: number;
  costUsd?: number | null;
}

export interface RunEventHandlers {
  onChunk: (e: ChunkEvent) => void;
  onSession: (e: SessionEvent) => void;
  onFallback: (e: FallbackEvent) => void;
  onUsage: (e: UsageEventPayload) => void;
}

/** Listens for one run's events; resolves to the unlisteners once every listener is in place. */
export function listenForRun(replyId: string, handlers: RunEventHandlers): Promise<Array<() => void>> {
  const only =
    <T extends { responseId?: unknown }>(handler: (e: T) => void) =>
    (e: T) => {
      if (e && typeof e === 'object' && e.responseId === replyId) handler(e);
    };
  return Promise.all([
    listenEvent<ChunkEvent>('agent-chunk', only(handlers.onChunk)),
    listenEvent<SessionEvent>('agent-session', only(handlers.onSession)),
    listenEvent<FallbackEvent>('agent-auth-fallback', only(handlers.onFallback)),
    listenEvent<UsageEventPayload>('agent-usage', only(handlers.onUsage)),
  ]);
}
