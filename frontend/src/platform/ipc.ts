// The desktop shell injects this object at document start; a browser has none.
export interface VostrelIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VOSTREL_IPC__?: VostrelIpc;
    /** Set by the page (onBeforeClose); the shell awaits it before closing the window. */
    __VOSTREL_BEFORE_CLOSE__?: () => Promise<void>;
  }
}

export {};
