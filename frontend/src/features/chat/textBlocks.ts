// A message's text as the renderer draws it: the parts that `splitFences` gives (fenced code
// or ordinary text), each held as pieces of at most BLOCK_CHARS characters. A long reply is
// drawn piece by piece, so the browser lays out only the pieces on screen and a streamed
// delta changes only the last piece.
//
// `TextBlocks` builds the parts from the text as it arrives, looking at each delta once:
// what lies before the last closed fence is settled and never read again, and the text
// after it is kept in pieces rather than as one growing string, because reading a string
// that grew by concatenation copies all of it. Streaming a reply of n characters in any
// number of deltas costs O(n), where parsing the whole text again at each frame would cost
// O(n) per frame. The parts it gives always equal `splitFences` of the text so far (the
// tests hold it to that), since an unclosed fence is ordinary text until it closes.

/** The longest piece; a piece ends at a line break when one lies in its second half. */
export const BLOCK_CHARS = 16 * 1024;

export interface TextBlock {
  readonly code: boolean;
  /** The part's text in pieces; joined, they are the part's text. */
  readonly pieces: readonly string[];
}

const FENCE = '```';

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;

/** Text cut into pieces as it is appended; only the last piece ever changes. */
class Pieces {
  readonly closed: string[] = [];
  open = '';
  length = 0;

  constructor(private readonly counter: { work: number }) {}

  push(text: string) {
    if (!text) return;
    this.open += text;
    this.length += text.length;
    while (this.open.length > BLOCK_CHARS) {
      const nl = this.open.lastIndexOf('\n', BLOCK_CHARS - 1);
      let cut = nl >= BLOCK_CHARS / 2 ? nl + 1 : BLOCK_CHARS;
      // A character of two UTF-16 units stays in one piece.
      if (cut === BLOCK_CHARS && isHigh(this.open.charCodeAt(cut - 1))) cut--;
      this.counter.work += BLOCK_CHARS;
      this.closed.push(this.open.slice(0, cut));
      this.open = this.open.slice(cut);
    }
  }

  all(): string[] {
    return this.open ? [...this.closed, this.open] : this.closed.slice();
  }

  /** The pieces before and after the character at `at`. */
  splitAt(at: number): [string[], string[]] {
    const before: string[] = [];
    const after: string[] = [];
    let pos = 0;
    for (const p of this.all()) {
      const end = pos + p.length;
      if (end <= at) before.push(p);
      else if (pos >= at) after.push(p);
      else {
        before.push(p.slice(0, at - pos));
        after.push(p.slice(at - pos));
      }
      pos = end;
    }
    return [before, after];
  }
}

/** Pieces without their first line and its line break: what a fence's language tag takes. */
function dropFirstLine(pieces: string[]): string[] {
  for (let i = 0; i < pieces.length; i++) {
    const nl = pieces[i]!.indexOf('\n');
    if (nl < 0) continue;
    const rest = pieces[i]!.slice(nl + 1);
    return rest ? [rest, ...pieces.slice(i + 1)] : pieces.slice(i + 1);
  }
  return [];
}

export class TextBlocks {
  /** Characters looked at so far: a measure of the work, for the tests. */
  readonly counter = { work: 0 };
  private readonly settled: TextBlock[] = [];
  /** The text after the last closed fence. */
  private current = new Pieces(this.counter);
  /** Where in `current` an open fence begins, or -1 outside a fence. */
  private fenceAt = -1;
  /** Backticks at the end of the text, held back until it is known whether they open or close a fence. */
  private ticks = '';
  private shown: { parts: TextBlock[]; closed: number; open: string } | null = null;
  length = 0;

  append(delta: string) {
    if (!delta) return;
    this.length += delta.length;
    let s = this.ticks + delta;
    this.ticks = '';
    for (;;) {
      const at = s.indexOf(FENCE);
      this.counter.work += at < 0 ? s.length : at + FENCE.length;
      if (at < 0) break;
      this.current.push(s.slice(0, at));
      if (this.fenceAt < 0) {
        this.fenceAt = this.current.length;
        this.current.push(FENCE);
      } else this.closeFence();
      s = s.slice(at + FENCE.length);
    }
    // One or two trailing backticks may be the start of a fence.
    let keep = 0;
    while (keep < 2 && keep < s.length && s.charCodeAt(s.length - 1 - keep) === 96) keep++;
    this.ticks = s.slice(s.length - keep);
    this.current.push(s.slice(0, s.length - keep));
  }

  private closeFence() {
    const [before, fenced] = this.current.splitAt(this.fenceAt);
    if (before.length) this.settled.push({ code: false, pieces: before });
    this.settled.push({ code: true, pieces: dropFirstLine(trimFence(fenced)) });
    this.current = new Pieces(this.counter);
    this.fenceAt = -1;
    this.shown = null;
  }

  /**
   * The parts of the text so far. Settled parts and closed pieces keep their identity from
   * one call to the next, so a renderer that compares them draws only what changed.
   */
  parts(): readonly TextBlock[] {
    const open = this.current.open + this.ticks;
    if (this.shown && this.shown.closed === this.current.closed.length && this.shown.open === open) return this.shown.parts;
    const pieces = this.current.closed.slice();
    if (open) pieces.push(open);
    const parts = pieces.length ? [...this.settled, { code: false, pieces }] : this.settled.slice();
    this.shown = { parts, closed: this.current.closed.length, open };
    return parts;
  }
}

/** The fenced pieces without the opening fence's three backticks. */
function trimFence(fenced: string[]): string[] {
  let skip = FENCE.length;
  const out: string[] = [];
  for (const p of fenced) {
    if (skip >= p.length) {
      skip -= p.length;
      continue;
    }
    out.push(skip ? p.slice(skip) : p);
    skip = 0;
  }
  return out;
}

/** The parts of a whole text, as `TextBlocks` gives them. */
export function textBlocks(text: string): readonly TextBlock[] {
  const blocks = new TextBlocks();
  blocks.append(text);
  return blocks.parts();
}
