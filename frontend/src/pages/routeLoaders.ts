// The browser host's pages, by route. Kept apart from the router so the entry can start
// fetching the current page's code in parallel with the router's own.
import { preloadable, preloadableDefault } from '@/ui/preloadable';

const invite = () => import('./InvitePage');

export const pages = {
  login: preloadableDefault(() => import('./LoginPage')),
  app: preloadableDefault(() => import('./AppPage')),
  invite: preloadable(invite, (m) => m.OrgInvitePage),
  joinProject: preloadable(invite, (m) => m.ProjectInvitePage),
  reset: preloadableDefault(() => import('./ResetPasswordPage')),
  claim: preloadableDefault(() => import('./ClaimPage')),
  portal: preloadableDefault(() => import('@/features/portal')),
  notFound: preloadableDefault(() => import('./NotFoundPage')),
};

/** The page the router shows for this path. */
export function pageFor(pathname: string) {
  const p = pathname.replace(/\/+$/, '') || '/';
  if (p === '/login') return pages.login;
  if (p === '/app') return pages.app;
  if (/^\/invite\/[^/]+$/.test(p)) return pages.invite;
  if (/^\/join\/project\/[^/]+$/.test(p)) return pages.joinProject;
  if (p === '/reset-password') return pages.reset;
  if (/^\/claim\/[^/]+$/.test(p)) return pages.claim;
  if (/^\/portal\/[^/]+$/.test(p)) return pages.portal;
  return pages.notFound;
}

/** Starts loading the page module that the router will show for this path. */
export function preloadPage(pathname: string): Promise<void> {
  // A failed load is the router's to report, when it renders the page.
  return pageFor(pathname)
    .preload()
    .catch(() => undefined);
}
