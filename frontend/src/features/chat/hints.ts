// Per-message hints (plan mode, attachments) that a sender publishes beside the stored
// message, which the service's copy does not carry.
import type { AttachmentInfo } from '@/features/chat/messagesStore';

export const HINT_LIFETIME_MS = 300_000;

export interface Hint {
  clientId: string;
  executionMode?: 'auto' | 'plan';
  attachments?: AttachmentInfo[];
  receivedAt: number;
}

export class HintBook {
  private readonly hints = new Map<string, Hint>();

  remember(messageId: string, hint: Hint, now = Date.now()): void {
    for (const [id, h] of this.hints) {
      if (now - h.receivedAt > HINT_LIFETIME_MS) this.hints.delete(id);
    }
    this.hints.set(messageId, hint);
  }

  /** Consumes the hint; it is only returned when the message's sender published it. */
  take(messageId: string, senderId: string | undefined): Hint | undefined {
    const hint = this.hints.get(messageId);
    if (!hint) return undefined;
    this.hints.delete(messageId);
    return senderId && hint.clientId === senderId ? hint : undefined;
  }

  has(messageId: string): boolean {
    return this.hints.has(messageId);
  }
}

/** The page's hints, shared by the channel handlers. */
export const hints = new HintBook();
