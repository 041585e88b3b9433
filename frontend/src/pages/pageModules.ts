// The browser host's page modules by route, without React: the entry asks for the current
// page's code (and the router's) the moment it runs, before React itself has arrived, so the
// page's files come in side by side with the application's instead of after it.

/** A module load that starts once; every later call gets the same promise. */
function once<M>(load: () => Promise<M>): () => Promise<M> {
  let loading: Promise<M> | undefined;
  return () => (loading ??= load());
}

const invite = once(() => import('./InvitePage'));

export const pageModules = {
  login: once(() => import('./LoginPage')),
  app: once(() => import('./AppPage')),
  invite,
  joinProject: invite,
  reset: once(() => import('./ResetPasswordPage')),
  claim: once(() => import('./ClaimPage')),
  portal: once(() => import('@/features/portal')),
  notFound: once(() => import('./NotFoundPage')),
};

export type PageName = keyof typeof pageModules;

/** The router's own module. */
export const loadWebRouter = once(() => import('./WebRouter'));

/** The page the router shows for this path. */
export function pageNameFor(pathname: string): PageName {
  const p = pathname.replace(/\/+$/, '') || '/';
  if (p === '/login') return 'login';
  if (p === '/app') return 'app';
  if (/^\/invite\/[^/]+$/.test(p)) return 'invite';
  if (/^\/join\/project\/[^/]+$/.test(p)) return 'joinProject';
  if (p === '/reset-password') return 'reset';
  if (/^\/claim\/[^/]+$/.test(p)) return 'claim';
  if (/^\/portal\/[^/]+$/.test(p)) return 'portal';
  return 'notFound';
}

/** Starts loading the router and the page it will show for this path. */
export function startPageLoad(pathname: string): void {
  // A failed load is the router's to report, when it renders the page.
  loadWebRouter().catch(() => undefined);
  pageModules[pageNameFor(pathname)]().catch(() => undefined);
}
