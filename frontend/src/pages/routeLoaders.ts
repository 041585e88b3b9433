// The browser host's page modules, by route. Kept apart from the router so the entry can
// start fetching the current page's code in parallel with the router's own.
export const pageLoaders = {
  login: () => import('./LoginPage'),
  app: () => import('./AppPage'),
  invite: () => import('./InvitePage'),
  reset: () => import('./ResetPasswordPage'),
  claim: () => import('./ClaimPage'),
  portal: () => import('@/features/portal'),
  notFound: () => import('./NotFoundPage'),
};

/** Starts loading the page module that the router will show for this path. */
export function preloadPage(pathname: string): void {
  const p = pathname.replace(/\/+$/, '') || '/';
  const load =
    p === '/login'
      ? pageLoaders.login
      : p === '/app'
        ? pageLoaders.app
        : /^\/(invite\/[^/]+|join\/project\/[^/]+)$/.test(p)
          ? pageLoaders.invite
          : p === '/reset-password'
            ? pageLoaders.reset
            : /^\/claim\/[^/]+$/.test(p)
              ? pageLoaders.claim
              : /^\/portal\/[^/]+$/.test(p)
                ? pageLoaders.portal
                : pageLoaders.notFound;
  void load().catch(() => undefined); // the router reports a failed load itself
}
