import { describe, expect, it } from 'vitest';
import { boundedContext, CONTEXT_BUDGET_BYTES, CONTEXT_MESSAGE_BYTES, cutEntry, utf8Bytes } from './contextBudget';

const a = (n: number) => 'a'.repeat(n);

/** The entry's kept beginning and end, and the count its marker gives. */
function pieces(cut: string) {
  const m = /\n\[… (\d+) characters left out …\]\n/.exec(cut);
  if (!m) return null;
  return { head: cut.slice(0, m.index), tail: cut.slice(m.index + m[0].length), leftOut: Number(m[1]) };
}

describe('cutEntry', () => {
  it.each([
    ['an entry within the limit stays whole', a(100), 100],
    ['an entry one byte over is cut', a(101), 100],
    ['a long entry keeps its beginning and its end', `BEGIN${a(10_000)}END`, 100],
    // "é" is one unit but two bytes: 60 units are 120 bytes.
    ['bytes, not units, are counted', 'é'.repeat(60), 100],
    ['a character of two UTF-16 units is never split', 'x😀'.repeat(40), 67],
    ['nor at any other limit', 'x😀'.repeat(40), 68],
  ])('%s', (_name, entry, limit) => {
    const cut = cutEntry(entry, limit);
    expect(utf8Bytes(cut)).toBeLessThanOrEqual(limit);
    // A lone half of a pair would not survive the round trip through UTF-8.
    expect(new TextDecoder().decode(new TextEncoder().encode(cut))).toBe(cut);
    if (utf8Bytes(entry) <= limit) return expect(cut).toBe(entry);
    const p = pieces(cut)!;
    expect(entry.startsWith(p.head) && entry.endsWith(p.tail)).toBe(true);
    expect(p.head.length + p.leftOut + p.tail.length).toBe(entry.length);
    // Both ends get half the room, within one character.
    expect(Math.abs(utf8Bytes(p.head) - utf8Bytes(p.tail))).toBeLessThanOrEqual(4);
    expect(utf8Bytes(cut)).toBeGreaterThan(limit - 5);
  });

  it('cuts a 5-million-character entry like any other', () => {
    const cut = cutEntry(`BEGIN${a(5_000_000)}END`, 1000);
    expect(cut.startsWith('BEGIN') && cut.endsWith('END')).toBe(true);
    expect(pieces(cut)!.leftOut).toBe(5_000_008 - pieces(cut)!.head.length - pieces(cut)!.tail.length);
  });
});

describe('boundedContext', () => {
  const sizes = (context: string) => context.split('\n\n').map((e) => e.length);

  it.each([
    ['short entries stay whole, oldest first', ['one', 'two', 'three'], 100, 100, 'one\n\ntwo\n\nthree'],
    ['nothing gives an empty context', [], 100, 100, ''],
    ['the oldest go first once the budget is spent', [a(40), 'b'.repeat(40), 'c'.repeat(40)], 100, 100, `${'b'.repeat(40)}\n\n${'c'.repeat(40)}`],
    ['an entry that just fits with its separator is kept', [a(48), 'b'.repeat(50)], 100, 100, `${a(48)}\n\n${'b'.repeat(50)}`],
    ['one byte more and it is dropped', [a(49), 'b'.repeat(50)], 100, 100, 'b'.repeat(50)],
    ['an older entry that would fit after a gap is not kept', ['old', a(60), 'b'.repeat(50)], 100, 100, 'b'.repeat(50)],
  ])('%s', (_name, entries, budget, perEntry, expected) => {
    expect(boundedContext(entries, budget, perEntry)).toBe(expected);
  });

  it('cuts one over-long entry and keeps the newer ones beside it', () => {
    const context = boundedContext(['old', `X${a(500)}`, 'new'], 200, 100);
    const [old, cut, last] = context.split('\n\n');
    expect([old, last]).toEqual(['old', 'new']);
    expect(cut).toBe(cutEntry(`X${a(500)}`, 100));
    expect(pieces(cut!)!.head.startsWith('X')).toBe(true);
  });

  it('keeps the shipped budget whatever the history holds', () => {
    // Three pasted logs of 49,000 characters, a 20 MB reply, and the newest question.
    const entries = [...Array.from({ length: 3 }, () => `User: ${a(49_000)}`), `Assistant (coder): ${'z'.repeat(20_000_000)}`, 'User: and now?'];
    const context = boundedContext(entries);
    expect(utf8Bytes(context)).toBeLessThanOrEqual(CONTEXT_BUDGET_BYTES);
    expect(context.endsWith('\n\nUser: and now?')).toBe(true);
    expect(sizes(context).every((n) => n <= CONTEXT_MESSAGE_BYTES)).toBe(true);
    // The newest three long ones, cut, and the question.
    expect(context.split('\n\n')).toHaveLength(4);
    expect(context).toContain('Assistant (coder): zzz');
  });
});
