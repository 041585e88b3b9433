// The conversation context that goes ahead of an agent's prompt is bounded. The prompt
// reaches the agent's process in its environment, where the operating system limits one
// value (Linux: 128 KiB), and a context that no run can carry would fail every later run
// of the conversation until enough newer messages pushed the long one out. So the context
// keeps to a fixed budget: the newest messages first, the oldest dropped once the budget
// is spent, and any one message longer than its share cut in the middle with a marker, so
// no single message (a pasted log, a runaway reply, a remote agent's post) can take the
// whole budget or stop a run.
//
// Sizes are UTF-8 bytes, as the operating system counts them. Pure: the local runs and the
// network responder both build their context with it.

/** The whole context, separators included: half the operating system's limit for one value. */
export const CONTEXT_BUDGET_BYTES = 64 * 1024;
/** One message's share, so the newest few messages always fit side by side. */
export const CONTEXT_MESSAGE_BYTES = 16 * 1024;
export const CONTEXT_SEPARATOR = '\n\n';

/** The text that stands where the middle of a too-long message was left out. */
export function cutMarker(leftOut: number): string {
  return `\n[… ${leftOut} characters left out …]\n`;
}

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/** The UTF-8 length of one UTF-16 unit at `i` (a surrogate pair counts 4 bytes in all, 2 per half). */
function unitBytes(s: string, i: number): number {
  const c = s.charCodeAt(i);
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (isHigh(c) || isLow(c)) return 2;
  return 3;
}

export function utf8Bytes(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) n += unitBytes(s, i);
  return n;
}

/** How many leading units of `s` fit in `bytes`, never splitting a surrogate pair. */
function headUnits(s: string, bytes: number): number {
  let used = 0;
  let i = 0;
  while (i < s.length && used + unitBytes(s, i) <= bytes) used += unitBytes(s, i++);
  if (i > 0 && i < s.length && isHigh(s.charCodeAt(i - 1)) && isLow(s.charCodeAt(i))) i--;
  return i;
}

/** How many trailing units of `s` fit in `bytes`, never splitting a surrogate pair. */
function tailUnits(s: string, bytes: number): number {
  let used = 0;
  let i = s.length;
  while (i > 0 && used + unitBytes(s, i - 1) <= bytes) used += unitBytes(s, --i);
  if (i > 0 && i < s.length && isHigh(s.charCodeAt(i - 1)) && isLow(s.charCodeAt(i))) i++;
  return s.length - i;
}

/**
 * The entry as it goes into the context: unchanged when it fits in `limit` bytes, else its
 * beginning and its end around the marker, in `limit` bytes at most. Looks at no more of a
 * long entry than it keeps, so a message of many megabytes costs no more than a short one.
 */
export function cutEntry(entry: string, limit: number = CONTEXT_MESSAGE_BYTES): string {
  // Every UTF-16 unit is 1 to 3 bytes of UTF-8, so most entries are settled by length alone.
  if (entry.length * 3 <= limit) return entry;
  if (entry.length <= limit && utf8Bytes(entry) <= limit) return entry;
  // The marker's own size with the longest count it can carry.
  const room = Math.max(0, limit - utf8Bytes(cutMarker(entry.length)));
  const head = headUnits(entry, Math.ceil(room / 2));
  const tail = tailUnits(entry.slice(head), Math.floor(room / 2));
  return entry.slice(0, head) + cutMarker(entry.length - head - tail) + entry.slice(entry.length - tail);
}

/**
 * The context from the entries (oldest first, each already written as it should read):
 * each entry cut to its share, then as many of the newest as fit in the budget, joined by
 * a blank line. An entry that does not fit ends the context there: what is kept is always
 * the most recent stretch of the conversation, never one with a gap.
 */
export function boundedContext(
  entries: readonly string[],
  budget: number = CONTEXT_BUDGET_BYTES,
  perEntry: number = CONTEXT_MESSAGE_BYTES,
): string {
  const kept: string[] = [];
  let used = 0;
  const separator = utf8Bytes(CONTEXT_SEPARATOR);
  for (let i = entries.length - 1; i >= 0; i--) {
    const entry = cutEntry(entries[i]!, Math.min(perEntry, budget));
    const size = utf8Bytes(entry) + (kept.length > 0 ? separator : 0);
    if (used + size > budget) break;
    kept.push(entry);
    used += size;
  }
  return kept.reverse().join(CONTEXT_SEPARATOR);
}
