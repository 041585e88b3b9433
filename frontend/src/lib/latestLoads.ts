// Dropping answers that come too late. A load started for something the user has since
// left (another organisation, another range or month, other filters) may answer after
// the load asked for since, and applied then it would put one thing's data under
// another's heading. Each scope (one kind of load of one screen or store) hands out a
// ticket per load; only the newest ticket is current, and dropping the scope makes every
// outstanding ticket stale. A load applies its answer, and ends its own loading flag,
// only while its ticket is current: a newer load owns the flag from then on.
import { useEffect, useState } from 'react';

export interface LoadTicket {
  /** True until a later load of the same scope starts or the scope is dropped. */
  readonly current: boolean;
}

export interface LatestLoads {
  /** Starts a load: every ticket handed out before this one is stale from now on. */
  begin(): LoadTicket;
  /** Makes every outstanding ticket stale (what they were for is gone). */
  drop(): void;
}

export function latestLoads(): LatestLoads {
  // A counter rather than a flag per load: a ticket is current when nothing has moved
  // the counter past the value it was given.
  let newest = 0;
  return {
    begin() {
      const mine = ++newest;
      return {
        get current() {
          return mine === newest;
        },
      };
    },
    drop() {
      newest++;
    },
  };
}

/** One scope for a component: its loads' answers are dropped once it unmounts. */
export function useLatestLoads(): LatestLoads {
  const [loads] = useState(latestLoads);
  useEffect(() => () => loads.drop(), [loads]);
  return loads;
}
