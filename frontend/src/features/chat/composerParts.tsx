// The composer's pieces around the text field: the emoji picker, the mention list, the
// attachment chips, the error line, the reply preview and the character counter.
import { lazy, Suspense, useEffect, type RefObject } from 'react';
import { FileText, X } from 'lucide-react';
import type { OnlineAgent } from '@/features/projects';
import { cn } from '@/ui/cn';
import { isImage } from './attachments';
import { MESSAGE_LIMIT } from './presence';
import type { PendingFile } from './useUploadPipeline';

const EmojiPicker = lazy(() => import('emoji-picker-react'));

export function EmojiPopover({ box, onPick, onClose }: { box: RefObject<HTMLDivElement | null>; onPick: (emoji: string) => void; onClose: () => void }) {
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    // Escape closes the popover. It is caught on the way in, before the picker's own
    // handlers, which keep it to themselves.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    el.addEventListener('keydown', onKey, true);
    return () => el.removeEventListener('keydown', onKey, true);
  }, [box, onClose]);
  return (
    <div
      ref={box}
      className="absolute bottom-full left-3 z-20 mb-2"
      onBlur={(e) => {
        // Tabbing out of the picker (either way) closes it; a press outside has its own rule.
        const to = e.relatedTarget;
        if (to instanceof Node && !e.currentTarget.contains(to)) onClose();
      }}
    >
      <Suspense fallback={<div className="flex h-[400px] w-[350px] items-center justify-center rounded-md border bg-popover text-sm">Loading...</div>}>
        <EmojiPicker
          width={350}
          height={400}
          theme={'dark' as never}
          // The system's emoji font: no images from another host, so it works offline
          // and inside the app's content policy.
          emojiStyle={'native' as never}
          searchPlaceHolder="Search emoji..."
          lazyLoadEmojis
          onEmojiClick={(d) => onPick(d.emoji)}
        />
      </Suspense>
    </div>
  );
}

/** The id of a mention list's entry, which the text field names as its active descendant. */
export const mentionOptionId = (listId: string, index: number) => `${listId}-${index}`;

export function MentionList({
  id,
  box,
  matches,
  highlight,
  onChoose,
}: {
  id: string;
  box: RefObject<HTMLDivElement | null>;
  matches: readonly OnlineAgent[];
  highlight: number;
  onChoose: (agent: OnlineAgent) => void;
}) {
  return (
    <div ref={box} id={id} role="listbox" aria-label="Mention an agent" className="absolute bottom-full left-3 right-3 z-20 mb-2 max-h-64 overflow-y-auto rounded-md border bg-popover p-1 shadow-lg">
      {matches.map((a, i) => (
        <div
          key={`${a.connectionId}:${a.agentName}:${i}`}
          id={mentionOptionId(id, i)}
          role="option"
          aria-selected={i === highlight}
          className={cn('flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm', i === highlight && 'bg-secondary')}
          onMouseDown={(e) => {
            // Keeps the focus (and so the caret) in the text field.
            e.preventDefault();
            onChoose(a);
          }}
        >
          <span aria-hidden className="h-2 w-2 shrink-0 rounded-full bg-emerald-500" />
          <span className="truncate font-medium">{a.agentName}</span>
          {a.machineName && <span className="truncate text-xs text-muted-foreground">{a.machineName}</span>}
        </div>
      ))}
    </div>
  );
}

export function FileChips({ files, previewOf, onRemove }: { files: readonly PendingFile[]; previewOf: (f: PendingFile) => string; onRemove: (id: string) => void }) {
  return (
    <ul className="mb-2 flex max-h-40 flex-wrap gap-2 overflow-y-auto" aria-label="Attachments">
      {files.map((f) => (
        <li key={f.id} data-testid="file-chip" data-status={f.status} className="relative flex items-center gap-2 rounded-md border p-1 pr-6 text-xs">
          {isImage(f.mimeType) ? (
            <img src={previewOf(f)} alt={f.filename} className="h-16 w-16 rounded object-cover" />
          ) : (
            <>
              <FileText className="h-4 w-4" />
              <span className="max-w-[140px] truncate">{f.filename}</span>
            </>
          )}
          {f.status === 'error' && (
            <span className="text-destructive" title={f.error}>
              Error
            </span>
          )}
          {f.status === 'uploading' && f.progress > 0 && <span className="absolute bottom-0 left-0 h-0.5 bg-primary" style={{ width: `${f.progress}%` }} />}
          <button type="button" aria-label={`Remove ${f.filename}`} className="absolute right-1 top-1" onClick={() => onRemove(f.id)}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

export function SendError({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div role="alert" className="mb-2 flex items-center gap-2 rounded-md bg-destructive/15 px-2 py-1 text-sm text-destructive">
      <span className="min-w-0 flex-1 break-words">{text}</span>
      <button type="button" aria-label="Dismiss" onClick={onDismiss}>
        <X className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}

export function ReplyPreview({ senderName, text, onCancel }: { senderName: string; text: string; onCancel: () => void }) {
  return (
    <div className="mb-2 flex items-center gap-2 rounded-md border-l-2 border-primary bg-secondary/50 px-2 py-1 text-xs" data-testid="reply-preview">
      <span className="font-semibold">{senderName}</span>
      <span className="min-w-0 flex-1 truncate">{text}</span>
      <button type="button" aria-label="Cancel reply" onClick={onCancel}>
        <X className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}

export function CharCounter({ length }: { length: number }) {
  return (
    <span data-testid="char-counter" className={cn('shrink-0 text-xs tabular-nums', length > MESSAGE_LIMIT ? 'text-destructive' : 'text-muted-foreground')}>
      {`${length.toLocaleString()}/${MESSAGE_LIMIT.toLocaleString()}`}
    </span>
  );
}
