import { describe, expect, it } from 'vitest';
import { handoffDescription, parseHandoffs } from './handoffs';

describe('parseHandoffs', () => {
  it.each([
    ['[HANDOFF: @tester "Write tests"]', [{ agentName: 'tester', title: 'Write tests' }]],
    ['[HANDOFF:@a_b-1   "x"]', [{ agentName: 'a_b-1', title: 'x' }]],
    [
      'done.\n[HANDOFF: @qa "Check login"]\n[HANDOFF: @docs "Update README"]',
      [
        { agentName: 'qa', title: 'Check login' },
        { agentName: 'docs', title: 'Update README' },
      ],
    ],
    ['[HANDOFF: @qa "say "hi""]', []],
    ['[HANDOFF: qa "no at sign"]', []],
    ['[HANDOFF: @qa"no space"]', []],
    ['[HANDOFF: @q.a "dot in name"]', []],
    ['[HANDOFF: @qa “curly”]', []],
  ])('%j', (text, expected) => {
    expect(parseHandoffs(text)).toEqual(expected);
  });

  it('describes the follow-up', () => {
    expect(handoffDescription('Build it', 'coder')).toBe('Follow-up from task "Build it" completed by @coder');
  });
});
