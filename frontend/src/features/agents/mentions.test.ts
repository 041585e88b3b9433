import { describe, expect, it } from 'vitest';
import { mentionsAgent, sameAgentName } from './mentions';

describe('mentionsAgent', () => {
  it.each([
    ['Code Reviewer', 'please @code reviewer look', true],
    ['Code Reviewer', '@Code   Reviewer', true],
    ['Code Reviewer', 'cc @codereviewer.', true],
    ['Code Reviewer', '@CODE\tREVIEWER?', true],
    ['Code Reviewer', '@code reviewers', false],
    ['Code Reviewer', '@code reviewer_2', false],
    ['Code Reviewer', 'code reviewer', false],
    ['bot', '@bot-1 do it', true],
    ['bot', 'mail@bot', true],
    ['bot', '@bots', false],
    ['bot', '@bot9', false],
    ['bot', 'first @bots then @bot', true],
    ['c++', 'ask @c++ now', true],
    ['c++', 'ask @cc now', false],
    ['v1.2', '@v1.2', true],
    ['v1.2', '@v1x2', false],
    ['  bot  ', '@bot', true],
    ['   ', '@ ', false],
    ['', '@anything', false],
    ['a(b', '@a(b', true],
  ])('agent %j in %j → %s', (agent, text, expected) => {
    expect(mentionsAgent(text, agent)).toBe(expected);
  });
});

describe('sameAgentName', () => {
  it.each([
    ['Code Reviewer', 'codereviewer', true],
    [' Bot ', 'BOT', true],
    ['bot', 'bot2', false],
    ['', '', false],
    [null, 'bot', false],
    ['bot', undefined, false],
  ])('%j vs %j → %s', (a, b, expected) => {
    expect(sameAgentName(a, b)).toBe(expected);
  });
});
