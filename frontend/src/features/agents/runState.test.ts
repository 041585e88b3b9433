import { describe, expect, it } from 'vitest';
import { CLI_TOO_OLD_TEXT } from './runText';
import { step, type RunEffect, type RunEvent, type RunState } from './runState';

const TOO_OLD_LINE = 'API Error: 400 {"error":{"type":"claude_code_version_too_old"}}';
const end = (success: boolean, bubble: string | null, delivered: string, flush: boolean): RunEffect => ({ kind: 'end', success, bubble, delivered, flush });
const tooOld = (flush: boolean) => end(false, CLI_TOO_OLD_TEXT, CLI_TOO_OLD_TEXT, flush);

describe('a local run moves between its states', () => {
  it.each<[string, RunState, RunEvent, RunState, RunEffect]>([
    ['a chunk streams into the bubble', 'streaming', { kind: 'chunk', text: 'Hel' }, 'streaming', { kind: 'append', text: 'Hel' }],
    ['an empty chunk does nothing', 'streaming', { kind: 'chunk', text: '' }, 'streaming', { kind: 'none' }],
    ['a too-old line is held back and marks the run', 'streaming', { kind: 'chunk', text: TOO_OLD_LINE }, 'cliTooOld', { kind: 'none' }],
    ['after a too-old line, chunks still stream', 'cliTooOld', { kind: 'chunk', text: 'x' }, 'cliTooOld', { kind: 'append', text: 'x' }],
    ['a note is kept while streaming', 'streaming', { kind: 'note' }, 'streaming', { kind: 'note' }],
    ['done with text ends well, sending what waits', 'streaming', { kind: 'done', bubble: 'Hello' }, 'ended', end(true, null, 'Hello', true)],
    ['done with no text is an error', 'streaming', { kind: 'done', bubble: '' }, 'ended', end(false, 'Agent error: empty response', 'Agent error: empty response', true)],
    ['done after a too-old line gives the update notice', 'cliTooOld', { kind: 'done', bubble: 'Hello' }, 'ended', tooOld(true)],
    ['done on a too-old text gives the update notice', 'streaming', { kind: 'done', bubble: TOO_OLD_LINE }, 'ended', tooOld(true)],
    ['an error keeps the text and drops what waits', 'streaming', { kind: 'error', message: 'boom', bubble: 'Hel' }, 'ended', end(false, 'HelAgent error: boom', 'Agent error: boom', false)],
    ['an error naming the too-old CLI gives the notice', 'streaming', { kind: 'error', message: 'claude_code_version_too_old', bubble: 'Hel' }, 'ended', tooOld(false)],
    ['an error after a too-old line is still the error', 'cliTooOld', { kind: 'error', message: 'boom', bubble: '' }, 'ended', end(false, 'Agent error: boom', 'Agent error: boom', false)],
  ])('%s', (_, from, event, to, effect) => {
    expect(step(from, event)).toEqual([to, effect]);
  });

  it('ignores everything once it has ended', () => {
    const events: RunEvent[] = [{ kind: 'chunk', text: 'late' }, { kind: 'note' }, { kind: 'done', bubble: 'x' }, { kind: 'error', message: 'boom', bubble: '' }];
    expect(events.map((e) => step('ended', e))).toEqual(events.map(() => ['ended', { kind: 'none' }]));
  });
});
