// The sidebar's rules: the line under a project's name.
import { textHead } from '@/lib/textHead';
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
  return textHead(text, PREVIEW_CHARS);
}
