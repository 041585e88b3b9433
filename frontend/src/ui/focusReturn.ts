// Where the keyboard focus goes when an overlay (a dialog, a menu, a pane) closes: back to
// the control that opened it, so the next Tab carries on from there. When that control is
// gone (a "Clear" button that disappears with the messages it cleared, a sidebar that was
// replaced by another view), the main content takes the focus instead of the page's body,
// where the next Tab would start over at the top.
import { useLayoutEffect, useRef } from 'react';

/** The id of the open chat's message field, which the shell's skip link aims at. */
export const MESSAGE_FIELD_ID = 'message-field';

/** Focuses the page's main landmark (made focusable by script only). */
export function focusMain(): void {
  const main = document.querySelector<HTMLElement>('main');
  if (!main) return;
  if (!main.hasAttribute('tabindex')) main.setAttribute('tabindex', '-1');
  main.focus({ preventScroll: true });
}

/** Gives the focus back to `opener` when it is still on the page, else to the main content. */
export function returnFocus(opener: Element | null | undefined): void {
  if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body && !opener.closest('[inert]')) {
    opener.focus({ preventScroll: true });
    if (document.activeElement === opener) return;
  }
  // Only focus that was lost moves: what closed the overlay may have put it somewhere on purpose.
  const now = document.activeElement;
  if (!now || now === document.body) focusMain();
}

/**
 * The element that had the focus when `open` became true. It is read in a layout effect,
 * which runs before the overlay's own effects move the focus inside it.
 */
export function useOpener(open: boolean) {
  const opener = useRef<Element | null>(null);
  useLayoutEffect(() => {
    if (open) opener.current = document.activeElement;
  }, [open]);
  return opener;
}
