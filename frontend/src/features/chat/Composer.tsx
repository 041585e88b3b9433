// The message editor: growing text field, @mention completion over the project's online
// agents, emoji, attachments uploaded on send, reply preview and the 50,000-character limit.
import { useEffect, useId, useRef, useState, type ClipboardEvent, type KeyboardEvent, type RefObject } from 'react';
import { Loader2, Paperclip, Send, Smile } from 'lucide-react';
import type { OnlineAgent } from '@/features/projects';
import type { AttachmentInfo } from './messagesStore';
import type { SendResult } from './sendMessage';
import { cn } from '@/ui/cn';
import { MESSAGE_FIELD_ID } from '@/ui/focusReturn';
import { errorText } from '@/lib/errorText';
import { COUNTER_FROM, MESSAGE_LIMIT } from './presence';
import { useClickOutside } from '@/ui/useClickOutside';
import { CharCounter, EmojiPopover, FileChips, MentionList, mentionOptionId, ReplyPreview, SendError } from './composerParts';
import { useMentionPicker, type Edit } from './useMentionPicker';
import { useUploadPipeline } from './useUploadPipeline';
import { useFileDrop } from './useFileDrop';

const SEND_PAUSE_MS = 300;
const MAX_FIELD_PX = 160;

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
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [paused, pause] = useSendPause();
  const [emojiOpen, setEmojiOpen] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const emojiBox = useRef<HTMLDivElement>(null);
  const emojiButton = useRef<HTMLButtonElement>(null);
  const uploads = useUploadPipeline(projectId);
  const drop = useFileDrop(uploads.addFiles);

  const busy = uploads.uploading || sending;
  const trimmed = text.trim();
  const tooLong = text.length > MESSAGE_LIMIT;
  const focusSoon = () => requestAnimationFrame(() => field.current?.focus());

  const edit = (next: Edit) => {
    setText(next.text);
    setCaret(next.caret);
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.setSelectionRange(next.caret, next.caret);
    });
  };
  const mention = useMentionPicker(text, caret, onlineAgents, edit);
  const mentionListId = useId();

  useEffect(() => {
    if (replyTo) field.current?.focus();
  }, [replyTo]);
  useGrowingField(field, text);
  useClickOutside(emojiOpen, [emojiBox, emojiButton], () => setEmojiOpen(false));

  const insertEmoji = (emoji: string) => {
    const start = field.current?.selectionStart ?? text.length;
    const end = field.current?.selectionEnd ?? start;
    setEmojiOpen(false);
    edit({ text: text.slice(0, start) + emoji + text.slice(end), caret: start + emoji.length });
  };

  const send = async () => {
    const chips = uploads.filesRef.current;
    if ((!trimmed && !chips.some((f) => f.status !== 'error')) || disabled || busy || tooLong || !pause()) return;
    setError(null);
    const attachments = await uploads.attachmentsFor(chips);
    if (!attachments) return;
    setSending(true);
    let result: SendResult;
    try {
      result = await onSend(trimmed || `Shared ${attachments.length} file(s)`, attachments.length ? attachments : undefined);
    } catch (e) {
      result = { ok: false, error: `Couldn't send: ${errorText(e)}` };
    }
    setSending(false);
    if (!result.ok) {
      setError(result.error);
      focusSoon();
      return;
    }
    uploads.forget(chips);
    setText('');
    setCaret(0);
    setEmojiOpen(false);
    focusSoon();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (mention.onKeyDown(e)) return;
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = e.clipboardData?.files;
    if (pasted && pasted.length > 0) {
      e.preventDefault();
      uploads.addFiles(pasted);
    }
  };

  // Failed chips are not sent: with only those (and no text) there is nothing to send.
  const sendable = uploads.files.some((f) => f.status !== 'error');
  const sendDisabled = (!trimmed && !sendable) || disabled || busy || paused || tooLong;

  return (
    <div className={cn('relative border-t p-3', drop.dragging && 'ring-2 ring-primary')} {...drop.handlers}>
      {drop.dragging && (
        <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center bg-background/80 text-sm font-medium">Drop files to attach</div>
      )}
      {emojiOpen && (
        <EmojiPopover
          box={emojiBox}
          onPick={insertEmoji}
          onClose={() => {
            setEmojiOpen(false);
            emojiButton.current?.focus();
          }}
        />
      )}
      {mention.shown && <MentionList id={mentionListId} box={mention.box} matches={mention.matches} highlight={mention.highlight} onChoose={mention.choose} />}
      {uploads.files.length > 0 && <FileChips files={uploads.files} previewOf={uploads.previewOf} onRemove={uploads.removeFile} />}
      {error && <SendError text={error} onDismiss={() => setError(null)} />}
      {replyTo && <ReplyPreview senderName={replyTo.senderName} text={replyTo.text} onCancel={onCancelReply} />}
      <div className="flex items-end gap-2">
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          onChange={(e) => {
            if (e.target.files) uploads.addFiles(e.target.files);
            e.target.value = '';
          }}
        />
        <button type="button" title="Attach file" disabled={disabled || busy} onClick={() => fileInput.current?.click()} className="rounded p-2 hover:bg-secondary disabled:opacity-50">
          <Paperclip className="h-4 w-4" />
        </button>
        <button ref={emojiButton} type="button" title="Emoji" aria-expanded={emojiOpen} onClick={() => setEmojiOpen((o) => !o)} className="rounded p-2 hover:bg-secondary">
          <Smile className="h-4 w-4" />
        </button>
        <textarea
          ref={field}
          rows={1}
          value={text}
          disabled={disabled || busy}
          placeholder={uploads.uploading ? 'Uploading files...' : 'Type a message...'}
          id={MESSAGE_FIELD_ID}
          aria-label="Message"
          // While the mention list shows, the field is its combobox: a screen reader hears
          // the list open and each highlighted name.
          {...(mention.shown && {
            role: 'combobox',
            'aria-expanded': true,
            'aria-autocomplete': 'list' as const,
            'aria-controls': mentionListId,
            'aria-activedescendant': mentionOptionId(mentionListId, mention.highlight),
          })}
          className="min-w-0 flex-1 resize-none overflow-y-auto break-words rounded-md border bg-transparent px-3 py-2 text-sm [overflow-wrap:anywhere] focus:outline-none focus:ring-1 focus:ring-ring"
          style={{ maxHeight: MAX_FIELD_PX }}
          onChange={(e) => {
            setText(e.target.value);
            setCaret(e.target.selectionStart ?? e.target.value.length);
            if (error) setError(null);
          }}
          onSelect={() => setCaret(field.current?.selectionStart ?? text.length)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        {text.length > COUNTER_FROM && <CharCounter length={text.length} />}
        <button type="button" aria-label="Send" disabled={sendDisabled} onClick={() => void send()} className="rounded-md bg-primary p-2 text-primary-foreground disabled:opacity-50">
          {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Send className="h-4 w-4" />}
        </button>
      </div>
    </div>
  );
}

/**
 * At most one send per pause: `begin` answers false inside the pause, and `paused` holds
 * the send button disabled until it ends (a key held down would otherwise send twice).
 */
function useSendPause(): [boolean, () => boolean] {
  const [paused, setPaused] = useState(false);
  const last = useRef(0);
  const begin = () => {
    const now = Date.now();
    if (now - last.current < SEND_PAUSE_MS) return false;
    last.current = now;
    setPaused(true);
    setTimeout(() => setPaused(false), SEND_PAUSE_MS);
    return true;
  };
  return [paused, begin];
}

/** The text field grows with its text up to MAX_FIELD_PX, then scrolls. */
function useGrowingField(field: RefObject<HTMLTextAreaElement | null>, text: string) {
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_FIELD_PX)}px`;
  }, [field, text]);
}
