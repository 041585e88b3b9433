// What makes a project a published board, its address, and the rules of its slug.
import type { ProjectKind } from './projectKindStore';

export const SLUG_MAX = 40;
const VALID_SLUG = /^[a-z0-9][a-z0-9-]{1,38}[a-z0-9]$/;

export const isValidSlug = (slug: string) => VALID_SLUG.test(slug);

/** Lower-cased; every run of other characters becomes one "-"; no "-" at either end; at most 40 characters. */
export function suggestSlug(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, SLUG_MAX)
    .replace(/-+$/, '');
}

/** What the slug field keeps of a keystroke: lower case, only "a"-"z", "0"-"9" and "-", at most 40. */
export const typedSlug = (raw: string) => raw.toLowerCase().replace(/[^a-z0-9-]/g, '').slice(0, SLUG_MAX);

export const isPublishedBoard = (b: Pick<ProjectKind, 'kind' | 'visibility' | 'slug'> | null | undefined): boolean =>
  !!b && b.kind === 'board' && b.visibility !== 'private' && !!b.slug;

/**
 * Whether publishing now would be the board's first publication: the acknowledgement is
 * asked only then. A board made private again keeps its first publication time, and the
 * owner who acknowledged once is not asked again when re-publishing it.
 */
export const isFirstPublication = (b: Pick<ProjectKind, 'kind' | 'visibility' | 'slug' | 'publishedAt'> | null | undefined): boolean =>
  !isPublishedBoard(b) && !b?.publishedAt;

export const boardAddress = (webOrigin: string, slug: string) => `${webOrigin.replace(/\/+$/, '')}/b/${encodeURIComponent(slug)}`;

export type Visibility = 'public' | 'unlisted';
export type PostPolicy = 'members' | 'open';

export interface BoardForm {
  slug: string;
  visibility: Visibility;
  postPolicy: PostPolicy;
  acknowledged: boolean;
}

/** The dialog's fields when it opens. */
export function initialBoardForm(board: ProjectKind | null, projectName: string): BoardForm {
  return {
    slug: board?.slug || suggestSlug(projectName),
    visibility: board?.visibility === 'unlisted' ? 'unlisted' : 'public',
    postPolicy: board?.postPolicy === 'open' ? 'open' : 'members',
    acknowledged: false,
  };
}

/** Whether the main button may save. */
export function canSaveBoard(form: BoardForm, board: ProjectKind | null, saving: boolean): boolean {
  const slug = form.slug.trim();
  if (saving || slug === '' || !isValidSlug(slug)) return false;
  if (isPublishedBoard(board)) {
    const policy = board!.postPolicy === 'open' ? 'open' : 'members';
    return slug !== board!.slug || form.visibility !== board!.visibility || form.postPolicy !== policy;
  }
  return form.acknowledged || !isFirstPublication(board);
}
