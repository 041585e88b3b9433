// The fixture of the fake service's own suites: one service for the test file on
// a free loopback port, a client on it, and a clean state before each test.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { ServiceClient } from './client.ts';
import { type FakeService, startFakeService } from './server.ts';

export interface StartedService {
  service: FakeService;
  api: ServiceClient;
}

/** Registers the file's hooks; `started` receives the service once it is up. */
export function useFakeService(started: (s: StartedService) => void): void {
  let service: FakeService | undefined;
  beforeAll(async () => {
    service = await startFakeService({ port: 0 });
    started({ service, api: new ServiceClient(service.url) });
  });
  afterAll(() => service?.close());
  beforeEach(() => service?.reset());
}
