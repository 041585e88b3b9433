import { describe, expect, it } from 'vitest';
import { splitFences } from './messageText';

describe('fence splitting', () => {
  it.each([
    ['plain text', [{ code: false, text: 'plain text' }]],
    ['a\n```ts\nconst x = 1;\n```\nb', [{ code: false, text: 'a\n' }, { code: true, text: 'const x = 1;\n' }, { code: false, text: '\nb' }]],
    ['```\nonly\n```', [{ code: true, text: 'only\n' }]],
    ['never ```closed\nfence', [{ code: false, text: 'never ```closed\nfence' }]],
    ['```one line```', [{ code: true, text: '' }]],
    ['x```a\n1```y```b\n2```', [{ code: false, text: 'x' }, { code: true, text: '1' }, { code: false, text: 'y' }, { code: true, text: '2' }]],
    ['<script>alert(1)</script>', [{ code: false, text: '<script>alert(1)</script>' }]],
  ])('%j', (text, parts) => expect(splitFences(text)).toEqual(parts));

  it('keeps a 10,000-character word whole inside and outside a fence', () => {
    const word = 'x'.repeat(10_000);
    expect(splitFences(`${word}\n\`\`\`\n${word}\n\`\`\``)).toEqual([
      { code: false, text: `${word}\n` },
      { code: true, text: `${word}\n` },
    ]);
  });
});
