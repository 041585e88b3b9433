import { describe, expect, it } from 'vitest';
import { checkSize, cutText, isImage, isTextByMime, isTextByName, sizeText } from './attachments';

describe('attachment classification', () => {
  it.each([
    ['image/png', true],
    ['image/jpeg', true],
    ['image/svg+xml', false],
    ['application/pdf', false],
  ])('isImage(%j) → %s', (mime, expected) => expect(isImage(mime)).toBe(expected));

  it.each([
    ['text/plain', true],
    ['text/x-c', true],
    ['application/json', true],
    ['application/toml', true],
    ['application/json; charset=utf-8', false],
    ['application/pdf', false],
    ['', false],
  ])('isTextByMime(%j) → %s', (mime, expected) => expect(isTextByMime(mime)).toBe(expected));

  it.each([
    ['README.TXT', true],
    ['main.rs', true],
    ['archive.tar.gz', false],
    ['c', true],
    ['go', true],
    ['Makefile', false],
    ['photo.png', false],
    ['.env', true],
    ['file.', false],
  ])('isTextByName(%j) → %s', (name, expected) => expect(isTextByName(name)).toBe(expected));
});

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [2_097_152, '2.0 MB'],
  ])('sizeText(%i) → %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    [52_428_800, null],
    [52_428_801, 'File too large: 50.0MB (max 50MB)'],
    [60 * 1024 * 1024, 'File too large: 60.0MB (max 50MB)'],
  ])('checkSize(%i) → %j', (size, expected) => expect(checkSize({ size })).toBe(expected));

  it('cuts text longer than the limit with a truncation line', () => {
    const exact = 'x'.repeat(102_400);
    expect(cutText(exact)).toBe(exact);
    expect(cutText(exact + 'y')).toBe(`${exact}\n... (truncated)`);
  });
});
