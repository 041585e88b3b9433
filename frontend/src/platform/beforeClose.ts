// Work the desktop shell waits for before it closes the window. In a browser a
// page going away can still start a write from `pagehide`; on the desktop the
// process ends right after the window, before an asynchronous store write could
// reach the back end. So the shell calls `window.__VOSTREL_BEFORE_CLOSE__` and
// waits (up to its own short deadline) for the promise it returns.
import { isDesktop } from './host';

type Task = () => unknown;

const tasks = new Set<Task>();
let installed = false;

/**
 * Runs every task; one that throws or rejects does not keep the others from their turn.
 * Also for the page's own way out: a restart after an update ends the process too.
 */
export function runBeforeClose(): Promise<void> {
  return Promise.allSettled(Array.from(tasks, (task) => Promise.resolve().then(task))).then(() => undefined);
}

/** Registers `task` to finish before the desktop window closes; returns its removal. No-op on the web host. */
export function onBeforeClose(task: Task): () => void {
  if (!isDesktop) return () => undefined;
  if (!installed) {
    installed = true;
    Object.defineProperty(window, '__VOSTREL_BEFORE_CLOSE__', {
      value: runBeforeClose,
      configurable: true,
      enumerable: false,
      writable: false,
    });
  }
  tasks.add(task);
  return () => {
    tasks.delete(task);
  };
}
