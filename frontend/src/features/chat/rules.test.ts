import { describe, expect, it } from 'vitest';
import { statusMark } from './rules';

describe('message rules', () => {
  it('marks my messages by status', () => {
    expect((['sending', 'sent', 'done', 'streaming', 'error'] as const).map(statusMark)).toEqual(['·', '✓', '✓', '✓', '✗']);
  });
});
