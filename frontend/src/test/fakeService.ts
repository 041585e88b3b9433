// The e2e fake service, started in-process for front-end tests that want a real HTTP
// server on 127.0.0.1. Loaded by a computed path so the front end's type check stays
// within its own tree.
import path from 'node:path';

export interface InProcessService {
  url: string;
  port: number;
  model: any;
  faults: { add(spec: Record<string, unknown>): unknown; clear(): void };
  log: { list(filter?: { method?: string; path?: string }): any[] };
  seed(doc: unknown): any;
  reset(): void;
  close(): Promise<void>;
}

const root = path.resolve(__dirname, '../../../e2e/fake-service');

export async function startService(): Promise<InProcessService> {
  const mod = await import(/* @vite-ignore */ path.join(root, 'server.ts'));
  return mod.startFakeService({ port: 0 });
}

export async function realtimeOf(service: InProcessService): Promise<any> {
  const mod = await import(/* @vite-ignore */ path.join(root, 'routes/realtime.ts'));
  return mod.realtimeOf(service);
}
