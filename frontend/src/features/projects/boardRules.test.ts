import { describe, expect, it } from 'vitest';
import { boardAddress, canSaveBoard, initialBoardForm, isFirstPublication, isPublishedBoard, isValidSlug, suggestSlug, typedSlug } from './boardRules';
import type { ProjectKind } from './projectKindStore';

const board = (over: Partial<ProjectKind> = {}): ProjectKind => ({
  kind: 'board',
  name: 'B',
  slug: 'team-board',
  visibility: 'public',
  postPolicy: 'members',
  publishedAt: '2026-12-01T00:00:00Z',
  ...over,
});

describe('board slugs', () => {
  it.each([
    ["My Team's Board!", 'my-team-s-board'],
    ['  --Hello  World--  ', 'hello-world'],
    ['Ünïcode', 'n-code'],
    ['a'.repeat(39) + ' b', 'a'.repeat(39)],
    ['!!!', ''],
  ])('suggests %j → %j', (name, slug) => expect(suggestSlug(name)).toBe(slug));

  it.each([
    ['abc', true],
    ['ab', false],
    ['a'.repeat(40), true],
    ['a'.repeat(41), false],
    ['team-', false],
    ['-team', false],
    ['Team', false],
    ['te_am', false],
    ['9-lives', true],
  ])('%j valid: %s', (slug, valid) => expect(isValidSlug(slug)).toBe(valid));

  it('typing keeps lower-case letters, digits and hyphens, at most 40', () => {
    expect(typedSlug('My Board/<x>')).toBe('myboardx');
    expect(typedSlug('A'.repeat(50))).toHaveLength(40);
  });

  it('the address encodes the slug as one segment', () => {
    expect(boardAddress('https://vostrel.example/', 'a b/c')).toBe('https://vostrel.example/b/a%20b%2Fc');
  });
});

describe('board dialog rules', () => {
  it.each([
    [board(), true],
    [board({ visibility: 'unlisted' }), true],
    [board({ visibility: 'private' }), false],
    [board({ slug: null }), false],
    [board({ kind: 'workspace' }), false],
  ])('%j published: %s', (b, published) => expect(isPublishedBoard(b)).toBe(published));

  it('opens on the board, or on a suggestion; a paid policy reads as members only', () => {
    expect(initialBoardForm(board({ postPolicy: 'paid', visibility: 'unlisted' }), 'x')).toEqual({ slug: 'team-board', visibility: 'unlisted', postPolicy: 'members', acknowledged: false });
    expect(initialBoardForm(null, "My Team's Board!")).toEqual({ slug: 'my-team-s-board', visibility: 'public', postPolicy: 'members', acknowledged: false });
  });

  it('saves only a valid changed slug, once acknowledged before the first publication', () => {
    const fresh = initialBoardForm(null, 'Team board');
    expect(canSaveBoard(fresh, null, false)).toBe(false);
    expect(canSaveBoard({ ...fresh, acknowledged: true }, null, false)).toBe(true);
    expect(canSaveBoard({ ...fresh, acknowledged: true }, null, true)).toBe(false);
    expect(canSaveBoard({ ...fresh, acknowledged: true, slug: 'ab' }, null, false)).toBe(false);
    expect(canSaveBoard({ ...fresh, acknowledged: true, slug: 'team-' }, null, false)).toBe(false);
    const paid = board({ postPolicy: 'paid' });
    const opened = initialBoardForm(paid, 'x');
    expect(canSaveBoard(opened, paid, false)).toBe(false);
    expect(canSaveBoard({ ...opened, slug: 'other-board' }, paid, false)).toBe(true);
    expect(canSaveBoard({ ...opened, postPolicy: 'open' }, paid, false)).toBe(true);
  });

  it('asks for the acknowledgement only before the first publication, not when re-publishing', () => {
    const unpublished = board({ visibility: 'private' });
    const again = initialBoardForm(unpublished, 'x');
    expect(isFirstPublication(null)).toBe(true);
    expect(isFirstPublication(board({ kind: 'workspace', visibility: 'private', slug: null, publishedAt: null }))).toBe(true);
    expect(isFirstPublication(unpublished)).toBe(false);
    expect(isFirstPublication(board())).toBe(false);
    expect(canSaveBoard(again, unpublished, false)).toBe(true);
    expect(canSaveBoard({ ...again, slug: 'ab' }, unpublished, false)).toBe(false);
  });
});
