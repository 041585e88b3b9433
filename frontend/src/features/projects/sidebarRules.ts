// The sidebar's rules: the line under a project's name.
import type { ChatMessage } from '@/features/chat';

export const PREVIEW_CHARS = 50;

/** The line under a project's name. */
export function previewText(last: ChatMessage | undefined, online: boolean): string {
  if (!last) return online ? 'online' : 'offline';
  if (last.text === '' && last.status === 'streaming') return 'typing…';
  return [...last.text].slice(0, PREVIEW_CHARS).join('');
}
