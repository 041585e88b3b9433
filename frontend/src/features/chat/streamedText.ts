// Streamed deltas on their way into a reply's bubble. An agent can print thousands of
// lines a second, each its own event; changing the messages store for every one copies the
// project's message list each time and wakes every subscriber. So the deltas that arrive
// between two frames are gathered here and go into the store as one `appendChunk` per
// reply per frame, and into the reply's `TextBlocks`, which the bubble draws from while it
// streams without reading the whole text again.
//
// Whoever reads or replaces a streaming reply's text (its end, a note, a failure) calls
// `flushStreamed` first, so it sees every delta that has arrived.
import { useMessagesStore } from './messagesStore';
import { TextBlocks, type TextBlock } from './textBlocks';

/** The longest deltas wait when frames are not being drawn (a hidden or throttled window). */
export const STREAM_FALLBACK_MS = 100;

interface Stream {
  projectId: string;
  pending: string[];
  blocks: TextBlocks;
}

const streams = new Map<string, Stream>();
let frame = 0;
let timer: ReturnType<typeof setTimeout> | undefined;

function schedule() {
  if (frame || timer !== undefined) return;
  if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(() => flushStreamed());
  timer = setTimeout(() => flushStreamed(), STREAM_FALLBACK_MS);
}

/** Queues a delta for a streaming reply; it reaches the store at the next frame. */
export function appendStreamed(projectId: string, messageId: string, delta: string): void {
  if (!delta) return;
  let stream = streams.get(messageId);
  if (!stream) {
    stream = { projectId, pending: [], blocks: new TextBlocks() };
    streams.set(messageId, stream);
  }
  stream.pending.push(delta);
  schedule();
}

function flushOne(messageId: string, stream: Stream) {
  if (stream.pending.length === 0) return;
  const text = stream.pending.join('');
  stream.pending = [];
  useMessagesStore.getState().appendChunk(stream.projectId, messageId, text);
  const list = useMessagesStore.getState().messages[stream.projectId] ?? [];
  let i = list.length - 1;
  while (i >= 0 && list[i]!.id !== messageId) i--;
  const message = list[i];
  // The store takes deltas only while the reply streams; the blocks follow it exactly.
  if (message?.status === 'streaming' && message.text.length === stream.blocks.length + text.length) stream.blocks.append(text);
  else streams.delete(messageId);
}

/** Applies the queued deltas now: of one reply, or of all. */
export function flushStreamed(messageId?: string): void {
  if (messageId !== undefined) {
    const stream = streams.get(messageId);
    if (stream) flushOne(messageId, stream);
    return;
  }
  if (frame && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  if (timer !== undefined) clearTimeout(timer);
  frame = 0;
  timer = undefined;
  for (const [id, stream] of streams) flushOne(id, stream);
}

/** Forgets a reply's stream once it has ended (its queued deltas are applied first). */
export function endStreamed(messageId: string): void {
  flushStreamed(messageId);
  streams.delete(messageId);
}

/**
 * The parts of a streaming reply's text as built from its deltas, when they account for
 * the whole text the store holds (`length`); otherwise null, and the bubble parses the text.
 */
export function streamedParts(messageId: string, length: number): readonly TextBlock[] | null {
  const stream = streams.get(messageId);
  return stream && stream.blocks.length === length ? stream.blocks.parts() : null;
}
