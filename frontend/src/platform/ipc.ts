// The desktop shell injects this object at document start; a browser has none.
export interface VostrelIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VOSTREL_IPC__?: VostrelIpc;
  }
}

export {};
