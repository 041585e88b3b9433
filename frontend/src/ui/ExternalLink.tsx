// A link that leaves the application: in the browser a new tab without opener or
// referrer; on the desktop the system browser, never the app window.
import type { AnchorHTMLAttributes, MouseEvent } from 'react';
import { isDesktop } from '@/platform/host';
import { openExternal } from '@/platform/bridge';

export function ExternalLink({ href, onClick, ...props }: AnchorHTMLAttributes<HTMLAnchorElement> & { href: string }) {
  const open = (e: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(e);
    if (!isDesktop || e.defaultPrevented) return;
    e.preventDefault();
    openExternal(href).catch((err: unknown) => console.warn('[platform] opening a link failed:', err));
  };
  return <a href={href} target="_blank" rel="noopener noreferrer" onClick={open} {...props} />;
}
