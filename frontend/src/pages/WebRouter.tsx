import { lazy, Suspense, useEffect, type ReactNode } from 'react';
import { BrowserRouter, Route, Routes, useLocation } from 'react-router';
import { Loading } from '../ui/Loading';

const LoginPage = lazy(() => import('./LoginPage'));
const AppPage = lazy(() => import('./AppPage'));
const InvitePage = lazy(() => import('./InvitePage').then((m) => ({ default: m.OrgInvitePage })));
const JoinProjectPage = lazy(() => import('./InvitePage').then((m) => ({ default: m.ProjectInvitePage })));
const ResetPasswordPage = lazy(() => import('./ResetPasswordPage'));
const NotFoundPage = lazy(() => import('./NotFoundPage'));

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
        <Route path="*" element={page(<NotFoundPage />)} />
      </Routes>
    </BrowserRouter>
  );
}

export default WebRouter;
