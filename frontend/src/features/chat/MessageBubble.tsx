// One chat message: the bubble with its quote, text, attachments and footer, the typing
// dots of a streaming reply, or the placeholder of a post a moderator hid or removed.
import { memo, useState } from 'react';
import { CircleSlash, EyeOff, ListTodo, Reply } from 'lucide-react';
import type { ChatMessage } from './messagesStore';
import { useModerationContext, useProjectKind, type ModerationContext, type ProjectKind } from '@/features/projects';
import { cn } from '@/ui/cn';
import { AttachmentChip } from './attachmentChip';
import { formatMessageTime, MessageParts, MessageText } from './messageText';
import { streamedParts } from './streamedText';
import { chatSlots } from './slots';
import { statusMark } from './rules';
import { spokenMessage } from './arrivals';

export { formatMessageTime, MessageText, splitFences } from './messageText';

// The moderation feature's controls, when it has registered them.
function ModerationTrigger(props: { message: ChatMessage; context: ModerationContext }) {
  const Part = chatSlots.ModerationTrigger;
  return Part ? <Part {...props} /> : null;
}

function BoardPostActions(props: { message: ChatMessage; board: ProjectKind }) {
  const Part = chatSlots.BoardPostActions;
  return Part ? <Part {...props} /> : null;
}

export interface MessageBubbleProps {
  message: ChatMessage;
  onCreateTask?: (m: ChatMessage) => void;
  onReply?: (m: ChatMessage) => void;
}

export function TypingDots({ inline }: { inline?: boolean }) {
  return (
    <span data-testid="typing-dots" aria-label="typing" className={cn('inline-flex items-end gap-1 py-1', inline && 'ml-1.5')}>
      {[0, 0.15, 0.3].map((delay) => (
        <span
          key={delay}
          className="h-1.5 w-1.5 animate-bounce rounded-full bg-current opacity-70"
          style={{ animationDuration: '0.9s', animationDelay: `${delay}s` }}
        />
      ))}
    </span>
  );
}

export const MessageBubble = memo(function MessageBubble({ message, onCreateTask, onReply }: MessageBubbleProps) {
  const context = useModerationContext(message.conversationId);
  if (message.moderationStatus === 'hidden' || message.moderationStatus === 'removed') {
    return <ModeratedPlaceholder message={message} context={context} />;
  }
  return <Bubble message={message} context={context} onCreateTask={onCreateTask} onReply={onReply} />;
});

function Bubble({ message, context, onCreateTask, onReply }: MessageBubbleProps & { context: ModerationContext | null }) {
  const board = useProjectKind(message.conversationId);
  const mine = message.sender === 'me';
  const streaming = message.status === 'streaming';
  const done = message.status === 'done';
  // A record kept without its text (a damaged stored history) draws as an empty message.
  const hasText = (message.text ?? '').length > 0;
  return (
    <article className={cn('group flex', mine ? 'justify-end' : 'justify-start')} data-testid="message" data-message-id={message.id}>
      <div
        className={cn(
          'min-w-0 max-w-[72%] rounded-2xl px-3 py-2 text-sm',
          mine ? 'rounded-br-sm bg-primary text-primary-foreground' : 'rounded-bl-sm border bg-card text-card-foreground',
        )}
      >
        {/* A screen reader hears who wrote the message before what it says. */}
        <span className="sr-only">{`${spokenMessage({ ...message, text: '' })} `}</span>
        {message.parentMessage && (
          <div className="mb-1 truncate border-l-2 border-current/40 pl-2 text-xs opacity-80">
            <strong>{message.parentMessage.senderName}</strong> {message.parentMessage.text}
          </div>
        )}
        {streaming && !hasText ? (
          <TypingDots />
        ) : (
          <>
            <div className="relative">
              <BubbleText message={message} streaming={streaming} />
              {streaming && <TypingDots inline />}
            </div>
            {message.attachments && message.attachments.length > 0 && (
              <div className="mt-2 flex flex-wrap gap-2">
                {message.attachments.map((a) => (
                  <AttachmentChip key={a.id} attachment={a} />
                ))}
              </div>
            )}
          </>
        )}
        {/* Dimmed on the card only: on the own bubble's colour a dimmed time is too faint to read. */}
        <div className={cn('mt-1 flex flex-wrap items-center gap-1.5 text-[11px]', !mine && 'opacity-70')}>
          {!mine && message.senderName && (
            <span aria-hidden className="truncate">
              {message.senderName}
            </span>
          )}
          {message.executionMode === 'plan' && <span className="rounded bg-amber-500/20 px-1 font-semibold text-amber-400">PLAN</span>}
          <span>{formatMessageTime(message.timestamp)}</span>
          {mine && <span data-testid="status-mark">{statusMark(message.status)}</span>}
          {done && hasText && (
            <span className="flex items-center gap-1 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100">
              {onReply && (
                <button type="button" title="Reply" onClick={(e) => (e.stopPropagation(), onReply(message))}>
                  <Reply className="h-3.5 w-3.5" />
                </button>
              )}
              {onCreateTask && (
                <button type="button" title="Create task from message" onClick={(e) => (e.stopPropagation(), onCreateTask(message))}>
                  <ListTodo className="h-3.5 w-3.5" />
                </button>
              )}
            </span>
          )}
          {done && context && <ModerationTrigger message={message} context={context} />}
          {done && hasText && board?.kind === 'board' && <BoardPostActions message={message} board={board} />}
        </div>
      </div>
    </article>
  );
}

/**
 * The text of a bubble. While a reply streams it is drawn from the parts built as its
 * deltas arrived, so a frame of a long reply costs its new text, not all of it.
 */
function BubbleText({ message, streaming }: { message: ChatMessage; streaming: boolean }) {
  const text = message.text ?? '';
  const live = streaming ? streamedParts(message.id, text.length) : null;
  return live ? <MessageParts parts={live} className="inline" /> : <MessageText text={text} className="inline" />;
}

function ModeratedPlaceholder({ message, context }: { message: ChatMessage; context: ModerationContext | null }) {
  const [expanded, setExpanded] = useState(false);
  const removed = message.moderationStatus === 'removed';
  const Icon = removed ? CircleSlash : EyeOff;
  return (
    <article className={cn('flex', message.sender === 'me' ? 'justify-end' : 'justify-start')} data-testid="message" data-message-id={message.id}>
      <div className="min-w-0 max-w-[72%] rounded-2xl border border-dashed px-3 py-2 text-xs text-muted-foreground">
        <div className="flex flex-wrap items-center gap-1.5">
          <Icon className="h-3.5 w-3.5" />
          <span>{removed ? 'Removed' : 'Hidden by a moderator'}</span>
          {message.senderName && <span>· {message.senderName}</span>}
          <span>· {formatMessageTime(message.timestamp)}</span>
          {context && (
            <>
              <button type="button" className="underline" onClick={() => setExpanded((x) => !x)}>
                {expanded ? 'Collapse' : 'Show'}
              </button>
              <ModerationTrigger message={message} context={context} />
            </>
          )}
        </div>
        {context && expanded && <MessageText text={message.text} className="mt-1 border-l-2 pl-2 opacity-60" />}
      </div>
    </article>
  );
}
