// The life of one local run's reply as explicit states, apart from the effects:
//   streaming  the back end's chunks go into the bubble
//   cliTooOld  as streaming, but an "API Error" line said the CLI is too old, so the
//              run ends with the update notice whatever else it wrote
//   ended      the reply is final; anything the back end still sends is ignored
// A run ends once: on its "done" chunk, on an error from the back end, or when it
// could not start.
import { CLI_TOO_OLD_TEXT, isTooOldApiErrorLine, reportsCliTooOld } from './runText';

export type RunState = 'streaming' | 'cliTooOld' | 'ended';

export type RunEvent =
  | { kind: 'chunk'; text: string }
  /** The back end's last chunk; `bubble` is the reply's text so far. */
  | { kind: 'done'; bubble: string }
  /** The back end's error, or the run failing to start. */
  | { kind: 'error'; message: string; bubble: string }
  /** A note kept in the bubble (an auth fallback), never sent as a chunk. */
  | { kind: 'note' };

export type RunEffect =
  | { kind: 'none' }
  | { kind: 'append'; text: string }
  | { kind: 'note' }
  /**
   * The reply is final. `bubble` is its text on screen (null: as streamed, marked done;
   * else shown as an error); `delivered` the text stored with the service. `flush`:
   * chunks still waiting for the channel go out first (dropped on an error).
   */
  | { kind: 'end'; success: boolean; bubble: string | null; delivered: string; flush: boolean };

const none: RunEffect = { kind: 'none' };

function failure(message: string, bubble: string, flush: boolean): RunEffect {
  if (reportsCliTooOld(message)) return tooOld(flush);
  const text = `Agent error: ${message}`;
  return { kind: 'end', success: false, bubble: bubble + text, delivered: text, flush };
}

function tooOld(flush: boolean): RunEffect {
  return { kind: 'end', success: false, bubble: CLI_TOO_OLD_TEXT, delivered: CLI_TOO_OLD_TEXT, flush };
}

export function step(state: RunState, event: RunEvent): [RunState, RunEffect] {
  if (state === 'ended') return [state, none];
  switch (event.kind) {
    case 'chunk':
      if (!event.text) return [state, none];
      if (isTooOldApiErrorLine(event.text)) return ['cliTooOld', none];
      return [state, { kind: 'append', text: event.text }];
    case 'note':
      return [state, { kind: 'note' }];
    case 'done':
      if (state === 'cliTooOld' || isTooOldApiErrorLine(event.bubble)) return ['ended', tooOld(true)];
      if (event.bubble) return ['ended', { kind: 'end', success: true, bubble: null, delivered: event.bubble, flush: true }];
      return ['ended', failure('empty response', event.bubble, true)];
    case 'error':
      return ['ended', failure(event.message, event.bubble, false)];
  }
}
