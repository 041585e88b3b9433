import { describe, expect, it } from 'vitest';
import { headerActions, type HeaderActionInput } from './headerActions';

const noop = () => undefined;
const input = (over: Partial<HeaderActionInput>): HeaderActionInput => ({
  admin: false,
  hasMessages: false,
  board: { shown: false, public: false },
  connect: noop,
  openBoard: noop,
  toggleInvite: noop,
  confirmClear: noop,
  ...over,
});

describe('the chat header actions', () => {
  it.each<[string, Partial<HeaderActionInput>, string[]]>([
    ['a member of an empty chat has none', {}, []],
    ['a member may clear a chat with messages', { hasMessages: true }, ['Clear chat history']],
    ['an admin connects agents and invites', { admin: true }, ['Connect agent', 'Invite member']],
    ['an admin without the connect dialog only invites', { admin: true, connect: undefined }, ['Invite member']],
    ['a manager may publish a board', { board: { shown: true, public: false } }, ['Publish as a public board']],
    [
      'an admin of a public board with messages has them all, in order',
      { admin: true, hasMessages: true, board: { shown: true, public: true } },
      ['Connect agent', 'Public board settings', 'Invite member', 'Clear chat history'],
    ],
  ])('%s', (_, over, labels) => {
    expect(headerActions(input(over)).map((a) => a.label)).toEqual(labels);
  });

  it('gives each wide button its face: text, icon, or the label as its name', () => {
    const faces = headerActions(input({ admin: true, hasMessages: true, board: { shown: true, public: false } })).map((a) => [a.title ?? a.label, a.text ?? null, !!a.icon]);
    expect(faces).toEqual([
      ['Connect an agent', 'Agent', true],
      ['Publish as a public board', 'Publish', false],
      ['Invite member', null, true],
      ['Clear chat history', 'Clear', true],
    ]);
  });
});
