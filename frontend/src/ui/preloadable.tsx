import { lazy, type ComponentType, type JSX } from 'react';

/** A component whose code loads on demand, and whose loading can be started ahead of it. */
export interface Preloadable<P extends object> {
  (props: P): JSX.Element;
  /** Starts loading the code (once); resolves when the component can render without suspending. */
  preload(): Promise<void>;
}

/**
 * Like `lazy`, but once the module is in, the component renders at once. React's `lazy`
 * suspends on its first render even when its module has arrived, and a Suspense boundary that
 * has shown its fallback then holds the content back for about 300 ms more: on a start-up
 * screen that is most of the wait. Preloading first and rendering after keeps the boundary out
 * of it; a component rendered before its code arrives still suspends as with `lazy`.
 */
export function preloadable<M, P extends object>(load: () => Promise<M>, pick: (module: M) => ComponentType<P>): Preloadable<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<{ default: ComponentType<P> }> | undefined;
  const start = () =>
    (loading ??= load().then((m) => {
      loaded = pick(m);
      return { default: loaded };
    }));
  const Lazy = lazy(start);
  function Component(props: P) {
    const Loaded = loaded;
    return Loaded ? <Loaded {...props} /> : <Lazy {...props} />;
  }
  Component.preload = () => start().then(() => undefined);
  return Component;
}

/** `preloadable` for a module whose default export is the component. */
export const preloadableDefault = <P extends object>(load: () => Promise<{ default: ComponentType<P> }>) =>
  preloadable(load, (m) => m.default);
