import { describe, expect, it } from 'vitest';
import { HintBook } from './hints';

describe('HintBook', () => {
  it('gives a hint only to the copy sent by the account that published it, once', () => {
    const book = new HintBook();
    book.remember('m1', { clientId: 'ann', executionMode: 'plan', receivedAt: 0 }, 0);
    expect(book.take('m1', 'ann')?.executionMode).toBe('plan');
    expect(book.take('m1', 'ann')).toBeUndefined();

    book.remember('m2', { clientId: 'mallory', executionMode: 'plan', receivedAt: 0 }, 0);
    expect(book.take('m2', 'ann')).toBeUndefined();
    expect(book.has('m2')).toBe(false);
  });

  it('drops hints older than 300 s when the next one arrives', () => {
    const book = new HintBook();
    book.remember('old', { clientId: 'ann', receivedAt: 0 }, 0);
    book.remember('fresh', { clientId: 'ann', receivedAt: 200_000 }, 200_000);
    book.remember('next', { clientId: 'ann', receivedAt: 300_001 }, 300_001);
    expect(book.has('old')).toBe(false);
    expect(book.has('fresh')).toBe(true);
  });
});
