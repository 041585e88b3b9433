// A component that loads the first time it is drawn (drawing nothing meanwhile): for
// dialogs and panels a screen may never open, so their code stays out of its chunk.
import { lazy, Suspense, type ComponentProps, type ComponentType } from 'react';

export function onFirstUse<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Lazy = lazy(async () => ({ default: await load() }));
  return function LoadedOnFirstUse(props: P) {
    return (
      <Suspense fallback={null}>
        <Lazy {...(props as ComponentProps<typeof Lazy>)} />
      </Suspense>
    );
  };
}
