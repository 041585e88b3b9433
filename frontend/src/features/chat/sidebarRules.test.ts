import { describe, expect, it } from 'vitest';
import type { ChatMessage } from './messagesStore';
import { previewText } from './sidebarRules';

describe('sidebar rules', () => {
  const msg = (over: Partial<ChatMessage>): ChatMessage => ({ id: 'm', conversationId: 'p', sender: 'them', text: 'x', timestamp: '2026-01-01T10:00:00Z', status: 'done', ...over });
  it.each([
    [undefined, true, 'online'],
    [undefined, false, 'offline'],
    [{ text: '', status: 'streaming' as const }, true, 'typing…'],
    [{ text: 'a'.repeat(80) }, true, 'a'.repeat(50)],
    // Whole characters: an emoji at the cut is kept or left out, never halved.
    [{ text: `${'a'.repeat(49)}😀😀` }, true, `${'a'.repeat(49)}😀`],
    // The bubble's rule: a moderated text is never shown.
    [{ text: 'secret', moderationStatus: 'hidden' as const }, true, 'Hidden by a moderator'],
    [{ text: 'secret', moderationStatus: 'removed' as const }, true, 'Removed'],
    [{ text: 'back again', moderationStatus: 'visible' as const }, true, 'back again'],
    [{ text: undefined as unknown as string }, true, ''],
  ])('sidebar preview of %j', (over, online, text) => expect(previewText(over ? msg(over) : undefined, online)).toBe(text));
});
