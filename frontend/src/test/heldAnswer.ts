// An answer the test releases when it chooses: the request reaches the server and waits
// there, so a test can let a later request answer first and then the earlier one, with
// no timers. `arrived` resolves once the request is at the server.
import type { ServerResponse } from 'node:http';
import { json, type Handler, type Recorded } from './server';

export interface HeldAnswer {
  handler: Handler;
  /** The request, once it is at the server. */
  arrived: Promise<Recorded>;
  /** Sends the answer (JSON), after waiting for the request when it has not come yet. */
  release(status: number, body: unknown): Promise<void>;
  /** After a test: answers a request still held (503), so the server can close. */
  abandon(): void;
}

export function heldAnswer(): HeldAnswer {
  let reached!: (v: { req: Recorded; res: ServerResponse }) => void;
  const at = new Promise<{ req: Recorded; res: ServerResponse }>((resolve) => {
    reached = resolve;
  });
  let held: ServerResponse | null = null;
  return {
    handler: (req, res) => {
      held = res;
      reached({ req, res });
    },
    abandon() {
      if (held && !held.writableEnded) json(held, 503, {});
    },
    arrived: at.then((a) => a.req),
    async release(status, body) {
      const { res } = await at;
      json(res, status, body);
    },
  };
}
