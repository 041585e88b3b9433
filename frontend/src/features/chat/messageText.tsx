// The text renderer shared by the chat, the client portal and the agent threads: fenced
// code becomes a preformatted block, everything else stays text. Nothing is ever parsed as
// HTML; every part reaches the page as a text node.
import { memo } from 'react';

export interface TextPart {
  code: boolean;
  text: string;
}

const FENCE = '```';

/** Splits at fenced blocks; a fence that is never closed stays ordinary text. */
export function splitFences(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let pos = 0;
  while (pos < text.length) {
    const open = text.indexOf(FENCE, pos);
    if (open < 0) break;
    const close = text.indexOf(FENCE, open + FENCE.length);
    if (close < 0) break;
    if (open > pos) parts.push({ code: false, text: text.slice(pos, open) });
    let inner = text.slice(open + FENCE.length, close);
    // The rest of the opening line (a language tag) and its line break go with the fence.
    const nl = inner.indexOf('\n');
    inner = nl < 0 ? '' : inner.slice(nl + 1);
    parts.push({ code: true, text: inner });
    pos = close + FENCE.length;
  }
  if (pos < text.length) parts.push({ code: false, text: text.slice(pos) });
  return parts;
}

export const MessageText = memo(function MessageText({ text, className }: { text: string; className?: string }) {
  const parts = splitFences(text ?? '');
  return (
    <div className={className} dir="auto">
      {parts.map((p, i) =>
        p.code ? (
          <pre key={i} className="my-1 whitespace-pre-wrap break-words rounded-md bg-black/30 p-2 font-mono text-xs [overflow-wrap:anywhere]">
            {p.text}
          </pre>
        ) : (
          <span key={i} className="whitespace-pre-wrap break-words [overflow-wrap:anywhere] [unicode-bidi:plaintext]">
            {p.text}
          </span>
        ),
      )}
    </div>
  );
});

// Building a locale formatter costs far more than using one, and every bubble and sidebar
// entry shows a time.
let timeFormat: Intl.DateTimeFormat | null = null;

/** Hours and minutes, two digits each, in the user's locale. */
export function formatMessageTime(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  return timeFormat.format(d);
}
