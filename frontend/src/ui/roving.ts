// A row of tabs or a radio group is one Tab stop: the chosen item takes the focus, and the
// arrow keys (Home and End too) choose another and move the focus to it. Without this
// every item would be a Tab stop of its own and the arrows would do nothing.
import type { KeyboardEvent } from 'react';

const NEXT = new Set(['ArrowRight', 'ArrowDown']);
const PREVIOUS = new Set(['ArrowLeft', 'ArrowUp']);

/**
 * The props of the group and of each of its items. The items are the group's elements
 * with role "tab" or "radio", in the order of `values`.
 */
export function roving<T>(values: readonly T[], current: T, choose: (value: T) => void) {
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const at = values.indexOf(current);
    let next: number;
    if (NEXT.has(e.key)) next = (at + 1) % values.length;
    else if (PREVIOUS.has(e.key)) next = (at - 1 + values.length) % values.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = values.length - 1;
    else return;
    e.preventDefault();
    choose(values[next]!);
    e.currentTarget.querySelectorAll<HTMLElement>('[role=tab], [role=radio]')[next]?.focus();
  };
  return {
    group: { onKeyDown },
    item: (value: T) => ({ tabIndex: value === current ? 0 : -1 }),
  };
}
