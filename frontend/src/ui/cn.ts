import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Joins class names; a later Tailwind class wins over a conflicting earlier one. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

/**
 * Builds the class merger's tables now. The first merge otherwise pays for it (tens of
 * milliseconds on a slow machine), in the middle of the first screen's first render.
 */
export function prepareClassMerge(): void {
  twMerge('');
}
