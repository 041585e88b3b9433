import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { asDesktop, fakeIpc } from '@/test/fakeIpc';

const load = () => import('@/platform/beforeClose');

beforeEach(() => vi.resetModules());
afterEach(() => {
  delete window.__VOSTREL_BEFORE_CLOSE__;
});

describe('the before-close hook', () => {
  it('settles once every task has, whichever of them fails', async () => {
    const { onBeforeClose } = await asDesktop(fakeIpc(), load);
    const done: string[] = [];
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    onBeforeClose(() => slow.then(() => done.push('slow')));
    onBeforeClose(() => {
      throw new Error('thrown');
    });
    onBeforeClose(() => Promise.reject(new Error('rejected')));
    const removed = onBeforeClose(() => done.push('removed'));
    removed();
    onBeforeClose(() => done.push('quick'));

    let settled = false;
    const closing = window.__VOSTREL_BEFORE_CLOSE__!().then(() => (settled = true));
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(settled).toBe(false); // the slow task still holds it
    release();
    await closing;
    expect(done.sort()).toEqual(['quick', 'slow']);
  });

  it('is not installed in a browser', async () => {
    const { onBeforeClose } = await load();
    onBeforeClose(() => undefined);
    expect(window.__VOSTREL_BEFORE_CLOSE__).toBeUndefined();
  });
});
