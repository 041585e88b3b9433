import { describe, expect, it } from 'vitest';
import { ipc } from './ipc';

describe('ipc', () => {
  it('is absent in a browser', () => {
    expect(ipc()).toBeUndefined();
  });
});
