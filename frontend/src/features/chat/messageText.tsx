// The text renderer shared by the chat, the client portal and the agent threads: fenced
// code becomes a preformatted block, everything else stays text. Nothing is ever parsed as
// HTML; every part reaches the page as a text node. A long text is drawn in pieces (see
// textBlocks) so that the browser lays out only the ones on screen.
import { memo, useMemo } from 'react';
import { textBlocks, type TextBlock } from './textBlocks';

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

const PLAIN = 'whitespace-pre-wrap break-words [overflow-wrap:anywhere] [unicode-bidi:plaintext]';
const CODE = 'my-1 whitespace-pre-wrap break-words rounded-md bg-black/30 p-2 font-mono text-xs [overflow-wrap:anywhere]';

/**
 * A piece of a long part before its last. Each is its own block whose layout the browser
 * skips while it is off screen; the height it stands for until then is a guess from its
 * lines (and its length, for lines that wrap), replaced by its real height once drawn.
 */
const Piece = memo(function Piece({ text }: { text: string }) {
  let lines = 1;
  for (let i = text.indexOf('\n'); i >= 0 && i < text.length - 1; i = text.indexOf('\n', i + 1)) lines++;
  const rows = Math.max(lines, Math.ceil(text.length / 80));
  return (
    <span data-testid="text-piece" className="block [content-visibility:auto]" style={{ containIntrinsicBlockSize: `auto ${rows * 1.25}rem` }}>
      {text}
    </span>
  );
});

/** One part's pieces: all but the last as blocks, the last inline so what follows it stays on its line. */
function Pieces({ pieces }: { pieces: readonly string[] }) {
  if (pieces.length <= 1) return <>{pieces[0] ?? ''}</>;
  return (
    <>
      {pieces.slice(0, -1).map((p, i) => (
        <Piece key={i} text={p} />
      ))}
      {pieces[pieces.length - 1]}
    </>
  );
}

const Part = memo(function Part({ part }: { part: TextBlock }) {
  return part.code ? (
    <pre className={CODE}>
      <Pieces pieces={part.pieces} />
    </pre>
  ) : (
    <span className={PLAIN}>
      <Pieces pieces={part.pieces} />
    </span>
  );
});

/** Text already split into parts (a streaming reply's, which are built as it arrives). */
export const MessageParts = memo(function MessageParts({ parts, className }: { parts: readonly TextBlock[]; className?: string }) {
  return (
    <div className={className} dir="auto">
      {parts.map((p, i) => (
        <Part key={i} part={p} />
      ))}
    </div>
  );
});

export const MessageText = memo(function MessageText({ text, className }: { text: string; className?: string }) {
  const parts = useMemo(() => textBlocks(text ?? ''), [text]);
  return <MessageParts parts={parts} className={className} />;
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
