// The message editor: growing text field, @mention completion over the project's online
// agents, emoji, attachments uploaded on send, reply preview and the 50,000-character limit.
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import { FileText, Loader2, Paperclip, Send, Smile, X } from 'lucide-react';
import { checkSize, createAttachmentRecord, isImage, uploadFile } from './attachments';
import { currentSession } from '@/lib/http';
import type { OnlineAgent } from '@/features/projects';
import type { AttachmentInfo } from './messagesStore';
import type { SendResult } from './sendMessage';
import { cn } from '@/ui/cn';
import { errorText } from '@/lib/errorText';
import { COUNTER_FROM, insertMention, MESSAGE_LIMIT, mentionQuery } from './presence';
import { useClickOutside } from '@/ui/useClickOutside';

const EmojiPicker = lazy(() => import('emoji-picker-react'));

export const SEND_PAUSE_MS = 300;
const MAX_FIELD_PX = 160;
/** Entries drawn at once in the mention list; the filter narrows a long roster quickly. */
const MENTION_LIST_MAX = 50;

export interface PendingFile {
  id: string;
  file: File;
  filename: string;
  mimeType: string;
  fileSize: number;
  progress: number;
  status: 'uploading' | 'uploaded' | 'error';
  error?: string;
  blobUrl?: string;
  attachment?: AttachmentInfo;
}

let pendingCounter = 0;

export function pendingFromFile(file: File): PendingFile {
  const tooLarge = checkSize(file);
  return {
    id: `pending-${++pendingCounter}`,
    file,
    filename: file.name,
    mimeType: file.type || 'application/octet-stream',
    fileSize: file.size,
    progress: 0,
    status: tooLarge ? 'error' : 'uploading',
    ...(tooLarge ? { error: tooLarge } : {}),
  };
}

export interface ReplyTarget {
  id: string;
  senderName: string;
  text: string;
}

export interface ComposerProps {
  onSend: (text: string, attachments?: AttachmentInfo[]) => Promise<SendResult>;
  disabled?: boolean;
  onlineAgents: OnlineAgent[];
  projectId: string;
  replyTo: ReplyTarget | null;
  onCancelReply: () => void;
}

export function Composer({ onSend, disabled = false, onlineAgents, projectId, replyTo, onCancelReply }: ComposerProps) {
  const [text, setText] = useState('');
  const [caret, setCaret] = useState(0);
  const [files, setFiles] = useState<PendingFile[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [sending, setSending] = useState(false);
  const [paused, setPaused] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [mentionClosedAt, setMentionClosedAt] = useState<{ text: string; caret: number } | null>(null);
  const [highlight, setHighlight] = useState(0);
  const field = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const emojiBox = useRef<HTMLDivElement>(null);
  const emojiButton = useRef<HTMLButtonElement>(null);
  const mentionBox = useRef<HTMLDivElement>(null);
  const lastSend = useRef(0);
  const filesRef = useRef(files);
  filesRef.current = files;

  const busy = uploading || sending;
  const fieldDisabled = disabled || busy;
  const trimmed = text.trim();
  const tooLong = text.length > MESSAGE_LIMIT;

  // --- mentions ---
  const query = mentionQuery(text, caret);
  const closed = mentionClosedAt && mentionClosedAt.text === text && mentionClosedAt.caret === caret;
  const queryText = query ? query.query : null;
  const matches = useMemo(() => {
    if (queryText === null) return [];
    const q = queryText.toLowerCase();
    return onlineAgents.filter((a) => a.agentName.toLowerCase().includes(q)).slice(0, MENTION_LIST_MAX);
  }, [queryText, onlineAgents]);
  const mentionShown = !!query && !closed && matches.length > 0;
  useEffect(() => setHighlight(Math.max(0, matches.length - 1)), [queryText, matches.length]);

  // --- previews ---
  const previews = useMemo(() => new Map<string, string>(), []);
  const previewOf = (f: PendingFile) => {
    let url = previews.get(f.id);
    if (!url) {
      url = URL.createObjectURL(f.file);
      previews.set(f.id, url);
    }
    return url;
  };
  useEffect(() => () => previews.forEach((u) => URL.revokeObjectURL(u)), [previews]);

  useEffect(() => {
    if (replyTo) field.current?.focus();
  }, [replyTo]);

  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_FIELD_PX)}px`;
  }, [text]);

  useClickOutside(emojiOpen, [emojiBox, emojiButton], () => setEmojiOpen(false));
  useClickOutside(mentionShown, [mentionBox], () => setMentionClosedAt({ text, caret }));

  const addFiles = (list: Iterable<File>) => {
    const added = [...list].map(pendingFromFile);
    if (added.length) setFiles((f) => [...f, ...added]);
  };

  const patchFile = (id: string, patch: Partial<PendingFile>) =>
    setFiles((list) => list.map((f) => (f.id === id ? { ...f, ...patch } : f)));

  const removeFile = (id: string) => {
    const url = previews.get(id);
    if (url) {
      URL.revokeObjectURL(url);
      previews.delete(id);
    }
    setFiles((list) => list.filter((f) => f.id !== id));
  };

  const syncCaret = () => setCaret(field.current?.selectionStart ?? text.length);

  const chooseMention = (agent: OnlineAgent) => {
    if (!query) return;
    const next = insertMention(text, query.start, caret, agent.agentName);
    setText(next.text);
    setCaret(next.caret);
    requestAnimationFrame(() => {
      const el = field.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(next.caret, next.caret);
    });
  };

  const insertEmoji = (emoji: string) => {
    const el = field.current;
    const start = el?.selectionStart ?? text.length;
    const end = el?.selectionEnd ?? start;
    const next = text.slice(0, start) + emoji + text.slice(end);
    const pos = start + emoji.length;
    setText(next);
    setCaret(pos);
    setEmojiOpen(false);
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.setSelectionRange(pos, pos);
    });
  };

  const send = async () => {
    const current = filesRef.current;
    const hasFiles = current.some((f) => f.status !== 'error');
    if ((!trimmed && !hasFiles) || disabled || busy || tooLong) return;
    const now = Date.now();
    if (now - lastSend.current < SEND_PAUSE_MS) return;
    lastSend.current = now;
    setError(null);
    setPaused(true);
    setTimeout(() => setPaused(false), SEND_PAUSE_MS);

    const attachments = current.filter((f) => f.status === 'uploaded' && f.attachment).map((f) => f.attachment!);
    const waiting = current.filter((f) => f.status === 'uploading');
    if (waiting.length) {
      // Without a session nothing can upload; the composer must not stay locked in "uploading".
      if (!currentSession()) return;
      setUploading(true);
      const results = await Promise.all(
        waiting.map(async (f): Promise<AttachmentInfo | null> => {
          try {
            const up = await uploadFile(projectId, f.file, (p) => patchFile(f.id, { progress: p }));
            const record = await createAttachmentRecord(projectId, {
              filename: f.filename,
              mimeType: f.mimeType,
              fileSize: f.fileSize,
              blobUrl: up.blobUrl,
            });
            if (!record) throw new Error('Failed to persist');
            patchFile(f.id, { status: 'uploaded', progress: 100, blobUrl: up.blobUrl, attachment: record });
            return record;
          } catch (e) {
            patchFile(f.id, { status: 'error', error: errorText(e) });
            return null;
          }
        }),
      );
      const fresh = results.filter((r): r is AttachmentInfo => r !== null);
      if (fresh.length === 0) {
        setUploading(false);
        return;
      }
      attachments.push(...fresh);
      setUploading(false);
    }

    const body = trimmed || `Shared ${attachments.length} file(s)`;
    setSending(true);
    let result: SendResult;
    try {
      result = await onSend(body, attachments.length ? attachments : undefined);
    } catch (e) {
      result = { ok: false, error: `Couldn't send: ${errorText(e)}` };
    }
    setSending(false);
    if (!result.ok) {
      setError(result.error);
      requestAnimationFrame(() => field.current?.focus());
      return;
    }
    // Only the chips this send took: files dropped while it ran stay for the next one.
    const sent = new Set(current.map((f) => f.id));
    for (const id of sent) {
      const url = previews.get(id);
      if (url) URL.revokeObjectURL(url);
      previews.delete(id);
    }
    setText('');
    setCaret(0);
    setFiles((list) => list.filter((f) => !sent.has(f.id)));
    setEmojiOpen(false);
    requestAnimationFrame(() => field.current?.focus());
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (mentionShown) {
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        setHighlight((h) => (h + 1) % matches.length);
        return;
      }
      if (e.key === 'ArrowUp') {
        e.preventDefault();
        setHighlight((h) => (h - 1 + matches.length) % matches.length);
        return;
      }
      if (e.key === 'Tab' || (e.key === 'Enter' && !e.shiftKey)) {
        e.preventDefault();
        const agent = matches[highlight];
        if (agent) chooseMention(agent);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setMentionClosedAt({ text, caret });
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = e.clipboardData?.files;
    if (pasted && pasted.length > 0) {
      e.preventDefault();
      addFiles(pasted);
    }
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    if (e.dataTransfer.files.length) addFiles(e.dataTransfer.files);
  };

  // Failed chips are not sent: with only those (and no text) there is nothing to send.
  const sendable = files.some((f) => f.status !== 'error');
  const sendDisabled = (!trimmed && !sendable) || disabled || busy || paused || tooLong;

  return (
    <div
      className={cn('relative border-t p-3', dragging && 'ring-2 ring-primary')}
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes('Files')) {
          e.preventDefault();
          setDragging(true);
        }
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node)) setDragging(false);
      }}
      onDrop={onDrop}
    >
      {dragging && (
        <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center bg-background/80 text-sm font-medium">
          Drop files to attach
        </div>
      )}
      {emojiOpen && (
        <div ref={emojiBox} className="absolute bottom-full left-3 z-20 mb-2">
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
              onEmojiClick={(d) => insertEmoji(d.emoji)}
            />
          </Suspense>
        </div>
      )}
      {mentionShown && (
        <div ref={mentionBox} role="listbox" aria-label="Mention an agent" className="absolute bottom-full left-3 right-3 z-20 mb-2 max-h-64 overflow-y-auto rounded-md border bg-popover p-1 shadow-lg">
          {matches.map((a, i) => (
            <div
              key={`${a.connectionId}:${a.agentName}:${i}`}
              role="option"
              aria-selected={i === highlight}
              className={cn('flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm', i === highlight && 'bg-secondary')}
              onMouseDown={(e) => {
                e.preventDefault();
                chooseMention(a);
              }}
            >
              <span className="h-2 w-2 shrink-0 rounded-full bg-emerald-500" />
              <span className="truncate font-medium">{a.agentName}</span>
              {a.machineName && <span className="truncate text-xs text-muted-foreground">{a.machineName}</span>}
            </div>
          ))}
        </div>
      )}
      {files.length > 0 && (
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
              {f.status === 'uploading' && f.progress > 0 && (
                <span className="absolute bottom-0 left-0 h-0.5 bg-primary" style={{ width: `${f.progress}%` }} />
              )}
              <button type="button" aria-label={`Remove ${f.filename}`} className="absolute right-1 top-1" onClick={() => removeFile(f.id)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && (
        <div role="alert" className="mb-2 flex items-center gap-2 rounded-md bg-destructive/15 px-2 py-1 text-sm text-destructive">
          <span className="min-w-0 flex-1 break-words">{error}</span>
          <button type="button" aria-label="Dismiss" onClick={() => setError(null)}>
            <X className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
      {replyTo && (
        <div className="mb-2 flex items-center gap-2 rounded-md border-l-2 border-primary bg-secondary/50 px-2 py-1 text-xs" data-testid="reply-preview">
          <span className="font-semibold">{replyTo.senderName}</span>
          <span className="min-w-0 flex-1 truncate">{replyTo.text}</span>
          <button type="button" aria-label="Cancel reply" onClick={onCancelReply}>
            <X className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
      <div className="flex items-end gap-2">
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          onChange={(e) => {
            if (e.target.files) addFiles(e.target.files);
            e.target.value = '';
          }}
        />
        <button type="button" title="Attach file" disabled={fieldDisabled} onClick={() => fileInput.current?.click()} className="rounded p-2 hover:bg-secondary disabled:opacity-50">
          <Paperclip className="h-4 w-4" />
        </button>
        <button ref={emojiButton} type="button" title="Emoji" onClick={() => setEmojiOpen((o) => !o)} className="rounded p-2 hover:bg-secondary">
          <Smile className="h-4 w-4" />
        </button>
        <textarea
          ref={field}
          rows={1}
          value={text}
          disabled={fieldDisabled}
          placeholder={uploading ? 'Uploading files...' : 'Type a message...'}
          aria-label="Message"
          className="min-w-0 flex-1 resize-none overflow-y-auto break-words rounded-md border bg-transparent px-3 py-2 text-sm [overflow-wrap:anywhere] focus:outline-none focus:ring-1 focus:ring-ring"
          style={{ maxHeight: MAX_FIELD_PX }}
          onChange={(e) => {
            setText(e.target.value);
            setCaret(e.target.selectionStart ?? e.target.value.length);
            if (error) setError(null);
          }}
          onSelect={syncCaret}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        {text.length > COUNTER_FROM && (
          <span data-testid="char-counter" className={cn('shrink-0 text-xs tabular-nums', tooLong ? 'text-destructive' : 'text-muted-foreground')}>
            {`${text.length.toLocaleString()}/${MESSAGE_LIMIT.toLocaleString()}`}
          </span>
        )}
        <button
          type="button"
          aria-label="Send"
          disabled={sendDisabled}
          onClick={() => void send()}
          className="rounded-md bg-primary p-2 text-primary-foreground disabled:opacity-50"
        >
          {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Send className="h-4 w-4" />}
        </button>
      </div>
    </div>
  );
}
