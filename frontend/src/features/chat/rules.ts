// A bubble's rules: the mark a message of mine shows for its status.
import type { ChatMessage } from './messagesStore';

export function statusMark(status: ChatMessage['status']): string {
  if (status === 'sending') return '·';
  if (status === 'error') return '✗';
  return '✓';
}
