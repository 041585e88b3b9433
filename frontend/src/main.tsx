import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { isDesktop } from '@/platform/host';
import { ErrorBoundary } from '@/ui/ErrorBoundary';
import { Loading } from '@/ui/Loading';
import { preloadPage } from '@/pages/routeLoaders';

// The desktop window shows the application itself (hash routes); a browser gets the
// address-based pages. Each is loaded only by the host that needs it.
const Root = isDesktop ? lazy(() => import('@/app/App')) : lazy(() => import('@/pages/WebRouter'));
if (!isDesktop) preloadPage(window.location.pathname);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ErrorBoundary>
      <Suspense fallback={<Loading />}>
        <Root />
      </Suspense>
    </ErrorBoundary>
  </StrictMode>,
);
