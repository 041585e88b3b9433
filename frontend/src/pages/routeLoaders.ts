// The browser host's pages, by route, as components the router renders. Their modules are
// the ones the entry may already have asked for (pageModules), so nothing loads twice.
import { preloadable, preloadableDefault } from '@/ui/preloadable';
import { pageModules, pageNameFor } from './pageModules';

export const pages = {
  login: preloadableDefault(pageModules.login),
  app: preloadableDefault(pageModules.app),
  invite: preloadable(pageModules.invite, (m) => m.OrgInvitePage),
  joinProject: preloadable(pageModules.joinProject, (m) => m.ProjectInvitePage),
  reset: preloadableDefault(pageModules.reset),
  claim: preloadableDefault(pageModules.claim),
  portal: preloadableDefault(pageModules.portal),
  notFound: preloadableDefault(pageModules.notFound),
};

/** The page the router shows for this path. */
export function pageFor(pathname: string) {
  return pages[pageNameFor(pathname)];
}

/** Starts loading the page module that the router will show for this path. */
export function preloadPage(pathname: string): Promise<void> {
  // A failed load is the router's to report, when it renders the page.
  return pageFor(pathname)
    .preload()
    .catch(() => undefined);
}
