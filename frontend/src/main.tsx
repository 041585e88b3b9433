import { StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { isDesktop } from '@/platform/host';
import { prepareClassMerge } from '@/ui/cn';
import { ErrorBoundary } from '@/ui/ErrorBoundary';
import { Loading } from '@/ui/Loading';
import { preloadableDefault } from '@/ui/preloadable';
import { preloadPage } from '@/pages/routeLoaders';

// The desktop window shows the application itself (hash routes); a browser gets the
// address-based pages. Each is loaded only by the host that needs it.
const Root = isDesktop ? preloadableDefault(() => import('@/app/App')) : preloadableDefault(() => import('@/pages/WebRouter'));

// The root and the current page load side by side, while the "Loading…" line shows; the
// application is rendered once both are in, so nothing on the way to the first screen
// suspends. A failed load is rendered too: the boundary below reports it.
const ready = Promise.all([Root.preload(), isDesktop ? undefined : preloadPage(window.location.pathname)]);

const root = createRoot(document.getElementById('root')!);
root.render(<Loading />);
// The wait for the code is idle time: once "Loading…" is on screen, the class merger is built
// in it rather than in the first screen's first render.
requestAnimationFrame(() => setTimeout(prepareClassMerge, 0));
void ready
  .catch(() => undefined)
  .then(() =>
    root.render(
      <StrictMode>
        <ErrorBoundary>
          <Suspense fallback={<Loading />}>
            <Root />
          </Suspense>
        </ErrorBoundary>
      </StrictMode>,
    ),
  );
