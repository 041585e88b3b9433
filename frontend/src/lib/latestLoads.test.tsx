import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { latestLoads, useLatestLoads, type LatestLoads } from './latestLoads';

describe('latestLoads', () => {
  it('keeps only the newest ticket current', () => {
    const loads = latestLoads();
    const first = loads.begin();
    expect(first.current).toBe(true);
    const second = loads.begin();
    expect([first.current, second.current]).toEqual([false, true]);
  });

  it('drop makes every outstanding ticket stale, and later loads are current again', () => {
    const loads = latestLoads();
    const before = loads.begin();
    loads.drop();
    expect(before.current).toBe(false);
    expect(loads.begin().current).toBe(true);
  });

  it('scopes are independent', () => {
    const stats = latestLoads();
    const agents = latestLoads();
    const s = stats.begin();
    agents.begin();
    agents.begin();
    expect(s.current).toBe(true);
  });

  it('a component scope drops its loads when the component unmounts', () => {
    let scope: LatestLoads | undefined;
    function Probe() {
      scope = useLatestLoads();
      return null;
    }
    const { rerender, unmount } = render(<Probe />);
    const ticket = scope!.begin();
    const kept = scope;
    rerender(<Probe />);
    // The same scope across renders: a re-render does not stale a load.
    expect([scope, ticket.current]).toEqual([kept, true]);
    unmount();
    expect(ticket.current).toBe(false);
  });
});
