import { describe, expect, it } from 'vitest';
import { initialOf } from './initial';

describe('initialOf', () => {
  it.each([
    ['ann', 'A'],
    ['🚀 Rocket', '🚀'],
    ['👩‍💻 Dev team', '👩‍💻'],
    ['𝒜lpha', '𝒜'],
    ['e\u0301cole', 'E\u0301'],
    ['', ''],
  ])('%j starts with %j', (name, initial) => {
    expect(initialOf(name)).toBe(initial);
  });
});
