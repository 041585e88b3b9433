// ably-js pointed at a running fake service, signed in with a session token: what
// another member's machine (or a page) would use, for tests and benchmarks.
import * as Ably from 'ably';

export function ablyForService(serviceUrl: string, clientId: string, sessionToken: string): Ably.Realtime {
  const { hostname, port } = new URL(serviceUrl);
  return new Ably.Realtime({
    endpoint: hostname,
    port: Number(port),
    tls: false,
    useBinaryProtocol: false,
    connectivityCheckUrl: `${serviceUrl}/realtime/connectivity`,
    clientId,
    logLevel: 0,
    authCallback: (_params, callback) => {
      fetch(`${serviceUrl}/api/ably/token`, { method: 'POST', headers: { Authorization: `Bearer ${sessionToken}` } })
        .then(async (res) => (res.ok ? callback(null, await res.json()) : callback(`token request: HTTP ${res.status}`, null)))
        .catch((e: unknown) => callback(String(e), null));
    },
  });
}
