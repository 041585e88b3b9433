// The keys of a small menu of buttons: Up and Down move between its entries (wrapping
// around), Home and End go to the first and the last. Escape is left to the menu, which
// closes and gives the focus back to its button.
import type { KeyboardEvent } from 'react';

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
