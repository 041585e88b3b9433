import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEventLib from '@testing-library/user-event';

const userEvent = userEventLib.setup({ delay: null });
import { useState } from 'react';
import { ErrorBoundary } from './ErrorBoundary';
import { Button } from './Button';
import { cn } from './cn';
import { ConfirmDialog } from './dialog';

let explode = true;
function Bomb() {
  if (explode) throw new Error('kaboom <b>not html</b>');
  return <p>recovered</p>;
}

describe('shared UI', () => {
  it('cn lets a later Tailwind class win', () => {
    expect(cn('px-2 text-sm', false && 'hidden', 'px-4')).toBe('text-sm px-4');
  });

  it('Button renders its variant, or its single child when asked', () => {
    render(
      <>
        <Button variant="destructive" size="sm">
          Delete
        </Button>
        <Button asChild variant="link">
          <a href="/x">Link</a>
        </Button>
      </>,
    );
    expect(screen.getByRole('button', { name: 'Delete' })).toHaveClass('bg-destructive', 'h-9');
    expect(screen.getByRole('link', { name: 'Link' })).toHaveClass('text-primary');
  });

  it('the error boundary shows the failure as text and renders again on Retry', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    explode = true;
    function Harness() {
      const [n] = useState(0);
      return (
        <ErrorBoundary key={n}>
          <Bomb />
        </ErrorBoundary>
      );
    }
    render(<Harness />);
    expect(screen.getByText('Something went wrong')).toBeInTheDocument();
    expect(screen.getByText('A render error occurred in the UI.')).toBeInTheDocument();
    expect(screen.getByText('kaboom <b>not html</b>')).toBeInTheDocument();
    expect(log.mock.calls.some((c) => c[0] === '[ErrorBoundary]')).toBe(true);
    explode = false;
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByText('recovered')).toBeInTheDocument();
  });
});

describe('the confirmation dialog', () => {
  function Harness({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
    const [open, setOpen] = useState(true);
    return (
      <ConfirmDialog
        open={open}
        title="Delete your post?"
        description="It disappears."
        confirmLabel="Delete"
        variant="destructive"
        onConfirm={() => {
          onConfirm();
          setOpen(false);
        }}
        onCancel={() => {
          onCancel();
          setOpen(false);
        }}
      />
    );
  }

  it.each([
    ['the confirm button', () => userEvent.click(screen.getByRole('button', { name: 'Delete' })), 1, 0],
    ['Cancel', () => userEvent.click(screen.getByRole('button', { name: 'Cancel' })), 0, 1],
    ['Escape', () => userEvent.keyboard('{Escape}'), 0, 1],
    ['the overlay', () => userEvent.click(document.querySelector('.bg-black\\/80')!), 0, 1],
  ])('%s runs only its own action, once', async (_way, act, confirms, cancels) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<Harness onConfirm={onConfirm} onCancel={onCancel} />);
    await screen.findByRole('alertdialog', { name: 'Delete your post?' });
    await act();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([confirms, cancels]);
  });
});
