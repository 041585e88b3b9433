// The page's start: shows "Loading…" at once, and the application once its code is in.
import { StrictMode, Suspense, useEffect, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { isDesktop } from '@/platform/host';
import { prepareClassMerge } from '@/ui/cn';
import { ErrorBoundary } from '@/ui/ErrorBoundary';
import { Loading } from '@/ui/Loading';
import { preloadableDefault } from '@/ui/preloadable';
import { preloadPage } from '@/pages/routeLoaders';

/**
 * "Loading…" while the code comes in. The wait is idle time: once the line is on screen, the
 * class merger is built in it rather than in the first screen's first render. Not before the
 * line is painted, which it would hold back; when the code is in before that, nothing is shown
 * here and the first screen's own first merge builds it.
 */
function Waiting() {
  useEffect(() => {
    // The effect runs once the line is committed; the next frame paints it, and the timer
    // runs after that frame.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(prepareClassMerge, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return <Loading />;
}

/** Renders the application whose root component `loadRoot` loads. */
export function start(loadRoot: () => Promise<{ default: ComponentType }>): void {
  const Root = preloadableDefault(loadRoot);
  // The root and the current page load side by side, while the "Loading…" line shows; the
  // application is rendered once both are in, so nothing on the way to the first screen
  // suspends. A failed load is rendered too: the boundary below reports it.
  const ready = Promise.all([Root.preload(), isDesktop ? undefined : preloadPage(window.location.pathname)]);

  const root = createRoot(document.getElementById('root')!);
  root.render(<Waiting />);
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
}
