// The sidebar's rules: the line under a project's name.
import type { ChatMessage } from './messagesStore';

export const PREVIEW_CHARS = 50;

/** The line under a project's name. */
export function previewText(last: ChatMessage | undefined, online: boolean): string {
  if (!last) return online ? 'online' : 'offline';
  // As in the chat: a moderated message's text is never shown, only its label.
  if (last.moderationStatus === 'removed') return 'Removed';
  if (last.moderationStatus === 'hidden') return 'Hidden by a moderator';
  const text = last.text ?? '';
  if (text === '' && last.status === 'streaming') return 'typing…';
  // Whole characters, read from the start only: a reply can be megabytes long, and the
  // entry draws again whenever its project's last message changes.
  let preview = '';
  let count = 0;
  for (const ch of text) {
    if (count++ === PREVIEW_CHARS) break;
    preview += ch;
  }
  return preview;
}
