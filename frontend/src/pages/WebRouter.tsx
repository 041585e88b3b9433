import { Suspense, useEffect, type ReactNode } from 'react';
import { BrowserRouter, Route, Routes, useLocation } from 'react-router';
import { Loading } from '@/ui/Loading';

import { pages } from './routeLoaders';

const {
  login: LoginPage,
  app: AppPage,
  invite: InvitePage,
  joinProject: JoinProjectPage,
  reset: ResetPasswordPage,
  claim: ClaimPage,
  portal: PortalPage,
  notFound: NotFoundPage,
} = pages;

function ScrollToTop() {
  const { pathname } = useLocation();
  useEffect(() => {
    window.scrollTo(0, 0);
  }, [pathname]);
  return null;
}

const page = (node: ReactNode) => <Suspense fallback={<Loading />}>{node}</Suspense>;

/** The browser host's address-based pages. */
export function WebRouter() {
  return (
    <BrowserRouter>
      <ScrollToTop />
      <Routes>
        <Route path="/login" element={page(<LoginPage />)} />
        <Route path="/app" element={page(<AppPage />)} />
        <Route path="/invite/:token" element={page(<InvitePage />)} />
        <Route path="/join/project/:token" element={page(<JoinProjectPage />)} />
        <Route path="/reset-password" element={page(<ResetPasswordPage />)} />
        <Route path="/claim/:token" element={page(<ClaimPage />)} />
        <Route path="/portal/:token" element={page(<PortalPage />)} />
        <Route path="*" element={page(<NotFoundPage />)} />
      </Routes>
    </BrowserRouter>
  );
}

export default WebRouter;
