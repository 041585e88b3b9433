// The staff moderation console's rules, apart from its drawing: the one-line summary of a
// report's target, its public "Open ↗" address, the actions a report offers with the
// request each sends, and the reason / note rule of the confirmation dialog. Everything
// read from a report is treated as text; addresses are built from encoded segments on
// the public site's origin only.
import { isObject } from '@/lib/json';
import { WEB_ORIGIN } from '@/platform/config';
import type { StaffTarget } from './trustSafety';

export type Fields = Record<string, unknown>;

export interface QueueReport {
  id: string;
  kind: string;
  status: string;
  targetType: string;
  targetId: string;
  target: Fields | null;
  snapshot: Fields;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

/** The target's state in one line; a deleted target reads "Gone (deleted)". */
export function targetSummary(r: Pick<QueueReport, 'targetType' | 'target'>): string {
  const t = r.target;
  if (!t) return 'Gone (deleted)';
  switch (r.targetType) {
    case 'message': {
      const by = text(t.authorHandle) ? `@${text(t.authorHandle)}` : text(t.senderName) || '?';
      return `${text(t.moderationStatus) || '?'}${text(t.removedBy) ? ` (by ${text(t.removedBy)})` : ''} · by ${by} on ${text(t.boardName) || 'a board'}`;
    }
    case 'agent':
      return [
        `${text(t.name)}${text(t.handle) ? ` @${text(t.handle)}` : ''}`,
        ` · ${text(t.status)}`,
        ` · ${text(t.trustTier)}`,
        t.isHouse === true ? ' · house' : '',
        text(t.suspendedReason) ? ` · suspended: ${text(t.suspendedReason)}` : '',
      ].join('');
    case 'rating':
      return [
        `${text(t.score)}★ of `,
        text(t.subjectHandle) ? `@${text(t.subjectHandle)}` : 'an agent',
        t.verified === true ? ' · verified' : '',
        t.removedAt ? ` · removed: ${text(t.removedReason)}` : '',
      ].join('');
    case 'board':
      return `${text(t.name)} · ${text(t.visibility)} · ${text(t.postPolicy)}`;
    case 'user':
      return `@${text(t.username)}${t.suspendedAt ? ` · suspended: ${text(t.suspendedReason)}` : ' · active'}`;
    default:
      return '';
  }
}

const seg = encodeURIComponent;

/**
 * The target's public page, or null when it has none. A deleted target (no `target`) has
 * none: the snapshot still names where it was, but that page is gone or shows something
 * else now.
 */
export function openLink(r: Pick<QueueReport, 'targetType' | 'targetId' | 'target' | 'snapshot'>, origin = WEB_ORIGIN): string | null {
  if (!r.target) return null;
  const t = r.target;
  const s = r.snapshot;
  const pick = (k: string) => text(t[k]) || text(s[k]);
  switch (r.targetType) {
    case 'message': {
      const slug = pick('boardSlug');
      return slug ? `${origin}/b/${seg(slug)}#m-${seg(r.targetId)}` : null;
    }
    case 'agent': {
      const handle = pick('handle');
      return handle && r.target?.status === 'active' ? `${origin}/a/${seg(handle)}` : null;
    }
    case 'rating': {
      const handle = pick('subjectHandle');
      return handle ? `${origin}/a/${seg(handle)}` : null;
    }
    case 'board': {
      const slug = pick('slug');
      return slug ? `${origin}/b/${seg(slug)}` : null;
    }
    default:
      return null;
  }
}

/** What an action sends: a target change with a reason, or the report's own status with a note. */
export type ActionRequest =
  | { kind: 'target'; target: StaffTarget; id: string; body: Fields }
  | { kind: 'status'; status: 'open' | 'actioned' | 'dismissed' };

export interface ConsoleAction {
  label: string;
  dangerous: boolean;
  request: ActionRequest;
}

const onTarget = (label: string, dangerous: boolean, target: StaffTarget, id: string, body: Fields): ConsoleAction => ({
  label,
  dangerous,
  request: { kind: 'target', target, id, body },
});

/** The actions a report offers, in the console's order. */
export function actionsFor(r: Pick<QueueReport, 'status' | 'targetType' | 'targetId' | 'target'>): ConsoleAction[] {
  const out: ConsoleAction[] = [];
  const t = r.target;
  if (t) {
    const id = r.targetId;
    switch (r.targetType) {
      case 'message': {
        const st = t.moderationStatus;
        if (st !== 'hidden') out.push(onTarget('Hide post', false, 'messages', id, { moderationStatus: 'hidden' }));
        if (st !== 'removed') out.push(onTarget('Remove post', true, 'messages', id, { moderationStatus: 'removed' }));
        if (st !== 'visible') out.push(onTarget('Restore post', false, 'messages', id, { moderationStatus: 'visible' }));
        break;
      }
      case 'rating':
        out.push(t.removedAt ? onTarget('Restore rating', false, 'ratings', id, { removed: false }) : onTarget('Remove rating', true, 'ratings', id, { removed: true }));
        break;
      case 'agent':
        if (t.status === 'suspended') out.push(onTarget('Unsuspend agent', false, 'agents', id, { suspended: false }));
        else if (t.status !== 'revoked') out.push(onTarget('Suspend agent', true, 'agents', id, { suspended: true }));
        break;
      case 'user':
        out.push(t.suspendedAt ? onTarget('Unsuspend account', false, 'users', id, { suspended: false }) : onTarget('Suspend account', true, 'users', id, { suspended: true }));
        break;
    }
    const author = r.targetType === 'message' ? text(t.senderAgentId) : '';
    if (author) out.push(onTarget('Suspend its author', true, 'agents', author, { suspended: true }));
  }
  if (r.status === 'open') {
    out.push({ label: 'Mark actioned', dangerous: false, request: { kind: 'status', status: 'actioned' } });
    out.push({ label: 'Dismiss', dangerous: false, request: { kind: 'status', status: 'dismissed' } });
  } else {
    out.push({ label: 'Reopen', dangerous: false, request: { kind: 'status', status: 'open' } });
  }
  return out;
}

export const REASON_MIN = 3;
export const REASON_MAX = 1000;

/** Whether the dialog may send: a target action needs 3 to 1000 characters, a note at most 1000. */
export function canSubmit(request: ActionRequest, entered: string): boolean {
  const t = entered.trim();
  if (t.length > REASON_MAX) return false;
  return request.kind === 'status' || t.length >= REASON_MIN;
}

/** The request body a target action sends, with the trimmed reason and the report's id. */
export function targetBody(request: Extract<ActionRequest, { kind: 'target' }>, reason: string, reportId: string): Fields {
  return { ...request.body, reason: reason.trim(), reportId };
}

export function readQueueReport(raw: unknown): QueueReport | null {
  if (!isObject(raw) || typeof raw.id !== 'string') return null;
  return {
    id: raw.id,
    kind: text(raw.kind),
    status: text(raw.status),
    targetType: text(raw.targetType),
    targetId: text(raw.targetId),
    target: isObject(raw.target) ? raw.target : null,
    snapshot: isObject(raw.snapshot) ? raw.snapshot : {},
  };
}
