// The security section's rules: which check a form fails first, what deleting the
// account does to each organisation (as the sentences the user reads), and when the
// typed confirmation allows the deletion.

export const MIN_PASSWORD_LENGTH = 8;

/** The e-mail form's check, or null when the address may be sent. */
export function emailProblem(typed: string): string | null {
  return typed.trim() === '' ? 'Email is required.' : null;
}

/** The password form's first failing check, in the order the user reads them, or null. */
export function passwordProblem(current: string, next: string, confirm: string): string | null {
  if (next === '' || current === '') return 'Both fields are required.';
  if (next !== confirm) return "New passwords don't match.";
  // Characters, not UTF-16 units: an emoji is one character of a password.
  if ([...next].length < MIN_PASSWORD_LENGTH) return `New password must be at least ${MIN_PASSWORD_LENGTH} characters.`;
  return null;
}

export interface OrgToDelete {
  id: string;
  name: string;
  projectCount: number;
  sharedProjectCount: number;
}

export interface DeletionTerms {
  confirmWith: 'password' | 'username';
  username: string;
  blockers: { orgId: string; message: string }[];
  orgsToDelete: OrgToDelete[];
  orgsToTransfer: { id: string; name: string }[];
  orgsToLeave: { name: string }[];
}

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Reads the service's terms tolerantly: missing lists are empty, missing counts 0. */
export function readDeletionTerms(data: Record<string, unknown>): DeletionTerms {
  return {
    confirmWith: data.confirmWith === 'username' ? 'username' : 'password',
    username: text(data.username),
    blockers: list<Record<string, unknown>>(data.blockers).map((b) => ({ orgId: text(b.orgId), message: text(b.message) })),
    orgsToDelete: list<Record<string, unknown>>(data.orgsToDelete).map((o) => ({
      id: text(o.id),
      name: text(o.name),
      projectCount: count(o.projectCount),
      sharedProjectCount: count(o.sharedProjectCount),
    })),
    orgsToTransfer: list<Record<string, unknown>>(data.orgsToTransfer).map((o) => ({ id: text(o.id), name: text(o.name) })),
    orgsToLeave: list<Record<string, unknown>>(data.orgsToLeave).map((o) => ({ name: text(o.name) })),
  };
}

/** One item of "What happens:": an emphasised name (or none) and the text after it. */
export interface DeletionLine {
  name: string | null;
  text: string;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function deletionLines(terms: DeletionTerms): DeletionLine[] {
  const lines: DeletionLine[] = terms.orgsToDelete.map((o) => ({
    name: o.name,
    text:
      ` is deleted with its ${plural(o.projectCount, 'project')}, messages, files, agents and API keys` +
      (o.sharedProjectCount > 0 ? ` — ${o.sharedProjectCount} of those projects are shared with other people, who lose access too` : '') +
      '.',
  }));
  for (const o of terms.orgsToTransfer) lines.push({ name: o.name, text: ' stays with its other owner.' });
  if (terms.orgsToLeave.length > 0) {
    lines.push({
      name: null,
      text:
        `You leave ${terms.orgsToLeave.map((o) => o.name).join(', ')}. Your messages there stay for the others, shown as "Deleted user"; ` +
        'their agents stay with the organization but no longer run on your machine.',
    });
  }
  lines.push({ name: null, text: 'Every session ends and the API keys you created stop working.' });
  lines.push({ name: null, text: 'Ratings you gave stay, without your name.' });
  return lines;
}

/** Whether the typed confirmation enables "Permanently delete my account". */
export function confirmationMatches(terms: Pick<DeletionTerms, 'confirmWith' | 'username'>, typed: string): boolean {
  if (terms.confirmWith === 'username') return typed.trim().toLowerCase() === terms.username.toLowerCase();
  return typed !== '';
}

/**
 * The body of the deletion request, or the text that stops it: a password goes as typed,
 * a user name trimmed.
 */
export function deletionRequest(
  terms: Pick<DeletionTerms, 'confirmWith' | 'username'>,
  typed: string,
): { body: { password: string } | { confirm: string } } | { problem: string } {
  if (typed.trim() === '') {
    return { problem: terms.confirmWith === 'password' ? 'Enter your password.' : `Type ${terms.username} to confirm.` };
  }
  return { body: terms.confirmWith === 'password' ? { password: typed } : { confirm: typed.trim() } };
}
