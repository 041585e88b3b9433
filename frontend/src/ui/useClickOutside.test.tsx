import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { useClickOutside } from './useClickOutside';

/** A popup with the button that opens it; both count as inside. */
function Popup({ active, onOutside }: { active: boolean; onOutside: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useClickOutside(active, [box, button], onOutside);
  return (
    <div>
      <button ref={button}>opener</button>
      <div ref={box}>
        <span>inside</span>
      </div>
      <p>elsewhere</p>
    </div>
  );
}

describe('useClickOutside', () => {
  it.each([
    ['a press in the popup, on a child', 'inside', true, 0],
    ['a press on the second element that counts as inside', 'opener', true, 0],
    ['a press elsewhere', 'elsewhere', true, 1],
    ['a press elsewhere while inactive', 'elsewhere', false, 0],
  ])('%s', (_, target, active, calls) => {
    const onOutside = vi.fn();
    render(<Popup active={active} onOutside={onOutside} />);
    fireEvent.mouseDown(screen.getByText(target));
    expect(onOutside).toHaveBeenCalledTimes(calls);
  });

  it('calls the latest callback, and stops listening when it turns inactive', () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Popup active onOutside={first} />);
    rerender(<Popup active onOutside={second} />);
    fireEvent.mouseDown(screen.getByText('elsewhere'));
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    rerender(<Popup active={false} onOutside={second} />);
    fireEvent.mouseDown(screen.getByText('elsewhere'));
    expect(second).toHaveBeenCalledTimes(1);
  });
});
