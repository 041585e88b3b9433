import { describe, expect, it } from 'vitest';
import { confirmationMatches, deletionLines, deletionRequest, emailProblem, passwordProblem, readDeletionTerms } from './rules';

describe('password checks, first failure wins', () => {
  it.each([
    ['', 'longenough', 'longenough', 'Both fields are required.'],
    ['old', '', '', 'Both fields are required.'],
    ['old', 'longenough', 'longenougH', "New passwords don't match."],
    ['old', 'short', 'shorty', "New passwords don't match."],
    ['old', '7chars!', '7chars!', 'New password must be at least 8 characters.'],
    ['old', '🔑🔑🔑🔑🔑🔑🔑', '🔑🔑🔑🔑🔑🔑🔑', 'New password must be at least 8 characters.'],
    ['old', '8 chars!', '8 chars!', null],
    ['old', ' spaced ', ' spaced ', null],
  ])('current %j, new %j, confirm %j → %j', (current, next, confirm, expected) => {
    expect(passwordProblem(current, next, confirm)).toBe(expected);
  });

  it('asks for an e-mail address that is not blank', () => {
    expect(emailProblem('  ')).toBe('Email is required.');
    expect(emailProblem(' a@b.c ')).toBeNull();
  });
});

describe('what deleting the account does', () => {
  const terms = (over: Record<string, unknown>) =>
    readDeletionTerms({ confirmWith: 'password', username: 'Ann', blockers: [], orgsToDelete: [], orgsToTransfer: [], orgsToLeave: [], ...over });
  const rendered = (over: Record<string, unknown>) => deletionLines(terms(over)).map((l) => (l.name ?? '') + l.text);
  const closing = ['Every session ends and the API keys you created stop working.', 'Ratings you gave stay, without your name.'];

  it.each([
    [1, 0, 'Solo is deleted with its 1 project, messages, files, agents and API keys.'],
    [0, 0, 'Solo is deleted with its 0 projects, messages, files, agents and API keys.'],
    [3, 2, 'Solo is deleted with its 3 projects, messages, files, agents and API keys — 2 of those projects are shared with other people, who lose access too.'],
    [2, 1, 'Solo is deleted with its 2 projects, messages, files, agents and API keys — 1 of those projects are shared with other people, who lose access too.'],
  ])('an organisation with %i projects, %i shared', (projectCount, sharedProjectCount, sentence) => {
    expect(rendered({ orgsToDelete: [{ id: 'o', name: 'Solo', projectCount, sharedProjectCount }] })).toEqual([sentence, ...closing]);
  });

  it('names transferred organisations and those left, in that order, emphasising only organisation names', () => {
    const lines = deletionLines(
      terms({
        orgsToDelete: [{ id: 'a', name: 'Mine', projectCount: 1, sharedProjectCount: 0 }],
        orgsToTransfer: [{ id: 'b', name: 'Shared Co' }],
        orgsToLeave: [{ name: 'Acme' }, { name: '<b>Beta</b>' }],
      }),
    );
    expect(lines.map((l) => l.name)).toEqual(['Mine', 'Shared Co', null, null, null]);
    expect(lines[1]!.text).toBe(' stays with its other owner.');
    expect(lines[2]!.text).toBe(
      'You leave Acme, <b>Beta</b>. Your messages there stay for the others, shown as "Deleted user"; their agents stay with the organization but no longer run on your machine.',
    );
  });

  it('reads missing lists and counts as empty', () => {
    expect(readDeletionTerms({ confirmWith: 'username' })).toEqual({
      confirmWith: 'username',
      username: '',
      blockers: [],
      orgsToDelete: [],
      orgsToTransfer: [],
      orgsToLeave: [],
    });
    expect(rendered({})).toEqual(closing);
  });
});

describe('the deletion confirmation', () => {
  const byName = { confirmWith: 'username' as const, username: 'Ann_Lee' };
  const byPassword = { confirmWith: 'password' as const, username: 'Ann_Lee' };

  it.each([
    [byName, 'ann_lee', true],
    [byName, '  ANN_LEE  ', true],
    [byName, 'ann_le', false],
    [byName, '', false],
    [byPassword, ' ', true],
    [byPassword, '', false],
  ])('%j with %j enables the button: %j', (terms, typed, expected) => {
    expect(confirmationMatches(terms, typed)).toBe(expected);
  });

  it.each([
    [byPassword, '  pass word ', { body: { password: '  pass word ' } }],
    [byName, '  ann_lee ', { body: { confirm: 'ann_lee' } }],
    [byPassword, '   ', { problem: 'Enter your password.' }],
    [byName, '', { problem: 'Type Ann_Lee to confirm.' }],
  ])('%j typed %j sends %j', (terms, typed, expected) => {
    expect(deletionRequest(terms, typed)).toEqual(expected);
  });
});
