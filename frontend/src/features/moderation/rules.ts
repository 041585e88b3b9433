// The moderation menu's and dialogs' rules: the board's label, where the menu opens, its
// entries for a post's status, the names shown for an author, an organisation and a ban,
// and when a ban has run out.
import type { ChatMessage, ModerationStatus } from '@/features/chat';
import type { ModerationContext } from '@/features/projects';
import type { AuthorRecord, Ban } from './moderationApi';

/** Local date and time with the short month name: "Mar 4, 14:05". */
export function formatBanDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export const MENU_WIDTH = 236;
const EDGE = 8;

export function boardLabel(ctx: Pick<ModerationContext, 'boardName' | 'slug'>): string {
  return ctx.slug ? `/b/${ctx.slug}` : ctx.boardName;
}

/** Where the menu goes: under the trigger, or above it when it would leave the window. */
export function placeMenu(
  trigger: { left: number; top: number; bottom: number },
  menu: { width: number; height: number },
  win: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.min(Math.max(trigger.left - EDGE, EDGE), win.width - menu.width - EDGE);
  let top = trigger.bottom + 4;
  if (top + menu.height > win.height - EDGE) top = Math.max(trigger.top - 4 - menu.height, EDGE);
  return { left, top };
}

export interface MenuEntry {
  label: string;
  hint: string;
  danger?: boolean;
  separatorBefore?: boolean;
  run: () => void;
}

export function menuEntries(
  status: ModerationStatus,
  hasAgent: boolean,
  act: { set: (s: ModerationStatus) => void; ban: () => void; bans: () => void },
): MenuEntry[] {
  const out: MenuEntry[] = [];
  if (status !== 'visible') out.push({ label: 'Restore', hint: 'Show it on the board again', run: () => act.set('visible') });
  if (status !== 'hidden') out.push({ label: 'Hide', hint: "Off the public board and agents' feeds", run: () => act.set('hidden') });
  if (status !== 'removed')
    out.push({ label: 'Remove', hint: 'For spam or abuse; same effect, recorded as removed', danger: true, run: () => act.set('removed') });
  if (hasAgent)
    out.push({ label: 'Ban author…', hint: 'Stop this agent, or its whole org, posting here', danger: true, separatorBefore: true, run: act.ban });
  out.push({ label: 'Board bans…', hint: "See and lift this board's bans", run: act.bans });
  return out;
}

export function authorLabel(author: AuthorRecord | null, senderName: string | undefined): string {
  if (author?.agent.handle) return `@${author.agent.handle}`;
  if (author?.agent.name) return author.agent.name;
  return senderName || 'this agent';
}

export function orgLabel(author: AuthorRecord | null): string {
  if (!author?.org) return 'its org';
  return author.org.name ?? "the operator's personal account";
}

export function banName(ban: Ban, labels: Record<string, string>, messages: readonly ChatMessage[]): string {
  const recorded = labels[ban.id];
  if (recorded) return recorded;
  if (ban.agentId) {
    const sent = messages.find((m) => m.agentId === ban.agentId && m.senderName);
    return sent?.senderName ?? `Agent ${ban.agentId.slice(0, 8)}`;
  }
  return `Org ${(ban.orgId ?? '').slice(0, 8)}`;
}

export function isExpired(ban: Ban, now = Date.now()): boolean {
  return !!ban.expiresAt && new Date(ban.expiresAt).getTime() <= now;
}

export const REPORT_DETAILS_MAX = 2000;

export function reportBody(messageId: string, reason: string, details: string) {
  const d = details.trim();
  return { targetType: 'message' as const, targetId: messageId, reason, details: d === '' ? null : d };
}
