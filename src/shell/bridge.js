// The page side of the desktop bridge, injected at document start into the top
// frame of vostrel://localhost pages. The shell answers every message with a
// JSON text {"ok": value} or {"err": text}; invoke turns that into a promise
// that resolves with the value or rejects with the error text itself.
// Messages go through the page extension's function (page_extension.cpp), which
// this script takes off the window before any page script runs; without it,
// through the script message handler.
(() => {
  'use strict';
  const native = window.__VOSTREL_NATIVE__;
  delete window.__VOSTREL_NATIVE__;
  if (Object.prototype.hasOwnProperty.call(window, '__VOSTREL_IPC__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vostrel;
  if (typeof native !== 'function' && !handler) return;
  const post =
    typeof native === 'function'
      ? (text) => new Promise((resolve, reject) => native(text, resolve, reject))
      : handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const send = (message) =>
    post(stringify(message)).then((reply) => {
      const answer = parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
    });

  const toBase64 = (bytes) => {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  };

  const invoke = (cmd, args) => {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a text');
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = args instanceof ArrayBuffer
          ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        return send({ cmd, bytes: toBase64(bytes) });
      }
      return send({ cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
  };

  // Events that arrive while nobody listens to their name wait for the first
  // listener, so an event sent before the page subscribed is not lost.
  const PENDING_LIMIT = 1000;
  const listeners = new Map();
  const pending = new Map();

  const call = (handler, payload) => {
    try {
      handler(payload);
    } catch (e) {
      console.error('[ipc] event listener failed', e);
    }
  };

  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) {
      let queue = pending.get(event);
      if (!queue) pending.set(event, (queue = []));
      if (queue.length >= PENDING_LIMIT) queue.shift();
      queue.push(payload);
      return;
    }
    for (const entry of Array.from(set)) call(entry.handler, payload);
  };

  const listen = (event, handler) => {
    if (typeof event !== 'string') return Promise.reject('event name must be a text');
    if (typeof handler !== 'function') return Promise.reject('event handler must be a function');
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    const queued = pending.get(event);
    if (queued) {
      pending.delete(event);
      queueMicrotask(() => {
        for (const payload of queued) if (set.has(entry)) call(entry.handler, payload);
      });
    }
    return Promise.resolve(() => {
      set.delete(entry);
    });
  };

  // The shell sends events in batches, [[name, payload], ...] in the order they
  // were emitted: through the page extension as the JSON text, through a script
  // evaluation as the array itself. A batch of thousands of events (an agent's
  // stream) must not become one long task: the page would neither draw nor take
  // input meanwhile. So dispatching stops once it has run for SLICE_MS and goes on
  // in a timer's task, which lets the page's own timers, input and drawing in
  // first; batches that arrive meanwhile wait behind, so the order holds.
  const SLICE_MS = 8;
  const inbox = []; // batches not dispatched in full, oldest first
  let next = 0; // the next event of inbox[0]
  let busy = false; // dispatching, or a continuation is on its way
  const now = () => performance.now();

  const drain = () => {
    busy = true;
    const until = now() + SLICE_MS;
    while (inbox.length > 0) {
      const batch = inbox[0];
      while (next < batch.length) {
        const event = batch[next++];
        if (Array.isArray(event) && typeof event[0] === 'string') dispatch(event[0], event[1]);
        if (now() >= until && (next < batch.length || inbox.length > 1)) {
          setTimeout(drain, 0);
          return;
        }
      }
      inbox.shift();
      next = 0;
    }
    busy = false;
  };

  const deliver = (batch) => {
    let events = batch;
    if (typeof batch === 'string') {
      try {
        events = parse(batch);
      } catch (e) {
        console.error('[ipc] unreadable event batch', e);
        return;
      }
    }
    if (!Array.isArray(events) || events.length === 0) return;
    inbox.push(events);
    if (!busy) drain();
  };

  const fixed = { configurable: false, enumerable: false, writable: false };
  Object.defineProperty(window, '__VOSTREL_IPC__', { ...fixed, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__VOSTREL_IPC_DISPATCH__', { ...fixed, value: dispatch });
  Object.defineProperty(window, '__VOSTREL_IPC_DELIVER__', { ...fixed, value: deliver });
  post(stringify({ ready: true })).catch(() => {});
})();
