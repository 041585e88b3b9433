// Keyboard rules of the shared pieces: a dialog that must be answered keeps the focus and
// ignores Escape, every overlay gives the focus back (to its opener, or to the main content
// when the opener is gone), and a tab row is one Tab stop moved by the arrow keys.
import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import userEventLib from '@testing-library/user-event';
import { useState } from 'react';
import { ConfirmDialog, Dialog } from './dialog';
import { roving } from './roving';

const user = userEventLib.setup({ delay: null });

function Gate() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button">Create a project</button>
      <Dialog open={open} onOpenChange={setOpen} dismissable={false} title="Before you continue">
        <input type="checkbox" aria-label="I agree" />
        <button type="button" onClick={() => setOpen(false)}>
          Agree and continue
        </button>
      </Dialog>
    </>
  );
}

/** A "Clear" button that goes away with what it cleared, as the chat header's does. */
function ClearThenGone() {
  const [open, setOpen] = useState(false);
  const [cleared, setCleared] = useState(false);
  return (
    <main>
      <button type="button">Before</button>
      {!cleared && (
        <button type="button" onClick={() => setOpen(true)}>
          Clear
        </button>
      )}
      <button type="button" onClick={() => setOpen(true)}>
        Ask
      </button>
      <ConfirmDialog
        open={open}
        title="Clear chat history"
        onConfirm={() => {
          setOpen(false);
          setCleared(true);
        }}
        onCancel={() => setOpen(false)}
      />
    </main>
  );
}

function Row() {
  const values = ['chat', 'tasks', 'files'] as const;
  const [value, setValue] = useState<(typeof values)[number]>('chat');
  const keys = roving(values, value, setValue);
  return (
    <>
      <button type="button">Before</button>
      <div role="tablist" {...keys.group}>
        {values.map((v) => (
          <button key={v} type="button" role="tab" aria-selected={v === value} {...keys.item(v)} onClick={() => setValue(v)}>
            {v}
          </button>
        ))}
      </div>
      <button type="button">After</button>
    </>
  );
}

describe('keyboard rules of the shared pieces', () => {
  it('a dialog that must be answered takes the focus, keeps it inside and ignores Escape', async () => {
    render(<Gate />);
    const dialog = await screen.findByRole('dialog', { name: 'Before you continue' });
    await expect.poll(() => document.activeElement).toBe(screen.getByRole('checkbox', { name: 'I agree' }));
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    for (let i = 0; i < 4; i++) {
      await user.tab();
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.pointerDown(document.body);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Agree and continue' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a confirmation gives the focus back to its opener, or to the main content when the opener is gone', async () => {
    render(<ClearThenGone />);
    await user.click(screen.getByRole('button', { name: 'Ask' }));
    await screen.findByRole('alertdialog');
    await user.keyboard('{Escape}');
    await expect.poll(() => document.activeElement).toBe(screen.getByRole('button', { name: 'Ask' }));

    await user.click(screen.getByRole('button', { name: 'Clear' }));
    await user.click(await screen.findByRole('button', { name: 'OK' }));
    await expect.poll(() => document.activeElement).toBe(screen.getByRole('main'));
  });

  it('a tab row is one Tab stop, and the arrow keys choose and focus the next tab', async () => {
    render(<Row />);
    await user.click(screen.getByRole('button', { name: 'Before' }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'chat' }));
    await user.keyboard('{ArrowRight}');
    expect(screen.getByRole('tab', { name: 'tasks' })).toHaveAttribute('aria-selected', 'true');
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'tasks' }));
    await user.keyboard('{ArrowLeft}{ArrowLeft}');
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'files' }));
    await user.keyboard('{Home}');
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'chat' }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'After' }));
  });
});
