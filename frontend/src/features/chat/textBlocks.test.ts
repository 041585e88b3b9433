import { describe, expect, it } from 'vitest';
import { splitFences } from './messageText';
import { BLOCK_CHARS, TextBlocks, textBlocks, type TextBlock } from './textBlocks';

const joined = (parts: readonly TextBlock[]) => parts.map((p) => ({ code: p.code, text: p.pieces.join('') }));

const texts = [
  '',
  'plain words',
  'a\n```ts\nconst x = 1;\n```\nb',
  '```\nno tag\n```',
  '```only a tag```after',
  'open ``` never closed',
  '``````',
  '````x````',
  'one `` two ` three',
  '```a\n1\n``` mid ```b\n2\n``` end ``` dangling',
  'ends with ``',
];

describe('TextBlocks', () => {
  it.each(texts)('gives the parts of splitFences for %j, however the text is split into deltas', (text) => {
    for (let step = 1; step <= Math.max(1, text.length); step++) {
      const blocks = new TextBlocks();
      for (let i = 0; i < text.length; i += step) {
        blocks.append(text.slice(i, i + step));
        // At every point the parts are those of the text so far.
        expect(joined(blocks.parts())).toEqual(splitFences(text.slice(0, i + step)));
      }
      expect(joined(blocks.parts())).toEqual(splitFences(text));
    }
  });

  it('cuts a long part into pieces of at most BLOCK_CHARS, at line breaks where it can', () => {
    const line = `${'x'.repeat(99)}\n`;
    const text = line.repeat(1000);
    const [part] = textBlocks(text);
    expect(part!.pieces.join('')).toBe(text);
    expect(part!.pieces.length).toBeGreaterThan(text.length / BLOCK_CHARS);
    expect(part!.pieces.every((p) => p.length <= BLOCK_CHARS && (p.endsWith('\n') || p === part!.pieces.at(-1)))).toBe(true);
    // One line longer than a piece is cut where the piece is full, never inside a pair of UTF-16 units.
    const long = `${'y'.repeat(BLOCK_CHARS - 1)}😀${'z'.repeat(BLOCK_CHARS)}`;
    const pieces = textBlocks(long)[0]!.pieces;
    expect(pieces.join('')).toBe(long);
    expect(pieces[0]).toBe('y'.repeat(BLOCK_CHARS - 1));
  });

  it('keeps settled parts and full pieces the same objects while text is appended', () => {
    const blocks = new TextBlocks();
    blocks.append('```\ncode\n```\n');
    blocks.append('x'.repeat(BLOCK_CHARS * 2));
    const before = blocks.parts();
    blocks.append('more');
    const after = blocks.parts();
    expect(after[0]).toBe(before[0]);
    expect(after[1]!.pieces[0]).toBe(before[1]!.pieces[0]);
    expect(blocks.parts()).toBe(after);
  });

  it('does work in proportion to the text, not to the text times the deltas', () => {
    const work = (deltas: number) => {
      const blocks = new TextBlocks();
      for (let i = 0; i < deltas; i++) {
        blocks.append(`line ${i} with a \`\`\` fence now and then\n`);
        if (i % 50 === 0) blocks.parts();
      }
      return { work: blocks.counter.work, length: blocks.length };
    };
    const small = work(500);
    const large = work(5_000);
    expect(large.work / large.length).toBeLessThan(3);
    expect(large.work / small.work).toBeLessThan(11);
  });
});
