// A responder run through the same back-end command as every local run, collected
// whole: replies to the network are posted in one piece, never streamed.
import { listenEvent, runAgentStream } from '@/platform/bridge';

interface ChunkEvent {
  responseId?: unknown;
  chunk?: unknown;
  done?: unknown;
  error?: unknown;
}

interface SessionEvent {
  responseId?: unknown;
  sessionId?: unknown;
}

/** Resolves with the run's whole text at its final event; rejects with the run's failure text. */
export async function collectRun(args: Record<string, unknown>, onSession: (sessionId: string) => void): Promise<string> {
  const id = args.responseId;
  let text = '';
  let settle: { resolve(t: string): void; reject(e: Error): void } | null = null;
  const finished = new Promise<string>((resolve, reject) => {
    settle = { resolve, reject };
  });
  // A failure event may come before the start is answered; it is read below either way.
  finished.catch(() => undefined);
  const unlisten = await Promise.all([
    listenEvent<ChunkEvent>('agent-chunk', (e) => {
      if (!e || e.responseId !== id) return;
      if (typeof e.error === 'string') settle?.reject(new Error(e.error));
      else if (e.done === true) settle?.resolve(text);
      else if (typeof e.chunk === 'string') text += e.chunk;
    }),
    listenEvent<SessionEvent>('agent-session', (e) => {
      if (e && e.responseId === id && typeof e.sessionId === 'string' && e.sessionId) onSession(e.sessionId);
    }),
  ]);
  try {
    await runAgentStream(args);
    return await finished;
  } finally {
    for (const un of unlisten) un();
  }
}
