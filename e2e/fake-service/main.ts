// npm run fake-service -w e2e [-- --port 8787] [--web-port 4173] [--web-root frontend/dist] [--seed file.json]
//
// Starts the fake service on 127.0.0.1 (PORT, else --port, else 8787; 0 picks a
// free port) and, with --web-port, a static server for the built web app.
// Prints the URLs it listens on; Ctrl-C stops it.
import { readFile } from 'node:fs/promises';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { DEFAULT_PORT, startFakeService } from './server.ts';
import { startStaticServer } from './static.ts';

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    'web-port': { type: 'string' },
    'web-root': { type: 'string' },
    'web-origin': { type: 'string' },
    seed: { type: 'string' },
  },
});

function portOf(text: string | undefined, fallback: number): number {
  if (text === undefined || text === '') return fallback;
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`not a port: ${text}`);
    process.exit(2);
  }
  return port;
}

const port = portOf(values.port ?? process.env.PORT, DEFAULT_PORT);
const webPort = values['web-port'] === undefined ? null : portOf(values['web-port'], 4173);

const defaultWebRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../frontend/dist');
const web = webPort === null ? null : await startStaticServer({ root: resolve(values['web-root'] ?? defaultWebRoot), port: webPort });
const service = await startFakeService({ port, webOrigin: values['web-origin'] ?? web?.url });
if (values.seed) {
  const created = service.seed(JSON.parse(await readFile(values.seed, 'utf8')));
  const counts = Object.entries(created).map(([key, items]) => `${(items as unknown[]).length} ${key}`);
  console.log(`seeded ${counts.join(', ')}`);
}
console.log(`fake service listening on ${service.url}`);
if (web) console.log(`web app served on ${web.url}`);

const stop = async () => {
  await Promise.all([service.close(), web?.close()]);
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
