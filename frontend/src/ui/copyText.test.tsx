import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { refusingClipboard } from '@/test/fakeCopy';
import { copyText } from './copyText';
import { Dialog } from './dialog';

const clip = refusingClipboard();

function Copier({ text, onDone }: { text: string; onDone: (ok: boolean) => void }) {
  return (
    <button type="button" onClick={() => void copyText(text).then(() => onDone(true), () => onDone(false))}>
      Copy
    </button>
  );
}

describe('copyText when the clipboard refuses', () => {
  it('copies through a hidden text field that stays inside a modal dialog, and gives focus back', async () => {
    const outcomes: boolean[] = [];
    render(
      <Dialog open onOpenChange={() => undefined} title="Connect an agent">
        <Copier text={'npx @vostrel/sdk\n--projects "p1"'} onDone={(ok) => outcomes.push(ok)} />
      </Dialog>,
    );
    const button = screen.getByRole('button', { name: 'Copy' });
    button.focus();
    fireEvent.click(button);
    await waitFor(() => expect(outcomes).toEqual([true]));
    expect(clip.copied).toEqual(['npx @vostrel/sdk\n--projects "p1"']);
    expect(document.querySelector('textarea')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('rejects when the copy command fails too', async () => {
    clip.works = false;
    await expect(copyText('x')).rejects.toThrow('Could not copy to the clipboard.');
    expect(document.querySelector('textarea')).toBeNull();
  });
});
