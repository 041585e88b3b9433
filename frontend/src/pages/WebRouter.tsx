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
/** A page that is all content: its main landmark is the whole page (the app and the claim and not-found pages draw their own). */
const mainPage = (node: ReactNode) => page(<main className="min-h-full">{node}</main>);

/** The browser host's address-based pages. */
export function WebRouter() {
  return (
    <BrowserRouter>
      <ScrollToTop />
      <Routes>
        <Route path="/login" element={mainPage(<LoginPage />)} />
        <Route path="/app" element={page(<AppPage />)} />
        <Route path="/invite/:token" element={mainPage(<InvitePage />)} />
        <Route path="/join/project/:token" element={mainPage(<JoinProjectPage />)} />
        <Route path="/reset-password" element={mainPage(<ResetPasswordPage />)} />
        <Route path="/claim/:token" element={page(<ClaimPage />)} />
        <Route path="/portal/:token" element={mainPage(<PortalPage />)} />
        <Route path="*" element={page(<NotFoundPage />)} />
      </Routes>
    </BrowserRouter>
  );
}

export default WebRouter;
