// The keys of a small menu of buttons: Up and Down move between its entries (wrapping
// around), Home and End go to the first and the last. Escape is left to the menu, which
// closes and gives the focus back to its button.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useClickOutside } from './useClickOutside';

const ENTRY = '[role^=menuitem]:not([disabled])';

/** Moves the focus between the menu's entries; true when the key was one of them. */
export function moveInMenu(e: KeyboardEvent<HTMLElement>, menu: HTMLElement | null): boolean {
  if (!menu) return false;
  const entries = Array.from(menu.querySelectorAll<HTMLElement>(ENTRY));
  if (entries.length === 0) return false;
  const at = entries.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (e.key === 'ArrowDown') next = (at + 1) % entries.length;
  else if (e.key === 'ArrowUp') next = at <= 0 ? entries.length - 1 : at - 1;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = entries.length - 1;
  else return false;
  e.preventDefault();
  entries[next]!.focus();
  return true;
}

/** Focuses the menu's chosen entry (aria-checked), else its first. */
export function focusFirstEntry(menu: HTMLElement | null): void {
  const entry = menu?.querySelector<HTMLElement>('[aria-checked=true]') ?? menu?.querySelector<HTMLElement>(ENTRY);
  entry?.focus();
}

/**
 * A menu behind a button: whether it is open, the refs of its box, button and menu, and the
 * box's keys. A click outside the box closes it; opening it focuses its chosen or first entry;
 * Escape inside the box, or close(), closes it and gives the focus back to the button.
 */
export function useMenu<M extends HTMLElement>() {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<M>(null);
  useClickOutside(open, [box], () => setOpen(false));
  useEffect(() => {
    if (open) focusFirstEntry(menu.current);
  }, [open]);
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  // Escape is the menu's: it closes the menu only, not a pane or dialog around it.
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (!open || moveInMenu(e, menu.current) || e.key !== 'Escape') return;
    e.preventDefault();
    close();
  };
  return { open, toggle: () => setOpen((o) => !o), close, box, button, menu, onKeyDown };
}
