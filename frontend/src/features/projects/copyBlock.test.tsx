import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { refusingClipboard } from '@/test/fakeCopy';
import { Dialog } from '@/ui/dialog';
import { CopyBlock } from './CopyBlock';

const clip = refusingClipboard();

describe('the command box', () => {
  it('copies inside a dialog through the fallback and says "Copied!"', async () => {
    render(
      <Dialog open onOpenChange={() => undefined} title="Connect an agent">
        <CopyBlock text="npx @vostrel/sdk" />
      </Dialog>,
    );
    const button = screen.getByRole('button', { name: 'Copy' });
    button.focus();
    fireEvent.click(button);
    expect(await screen.findByRole('button', { name: 'Copied!' })).toBe(button);
    expect(clip.copied).toEqual(['npx @vostrel/sdk']);
  });

  it('keeps saying "Copy" when neither way copied', async () => {
    clip.works = false;
    render(<CopyBlock text="npx @vostrel/sdk" />);
    const button = screen.getByRole('button', { name: 'Copy' });
    // act waits for the refused write and the failed fallback to settle.
    await act(async () => {
      fireEvent.click(button);
    });
    expect(button).toHaveTextContent('Copy');
  });
});
