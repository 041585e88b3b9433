// The page's one realtime client (ably-js), authenticated by tokens from the service.
import * as Ably from 'ably';
import { PROFILE_API_BASE_URL, REALTIME } from '@/platform/config';
import { send } from '@/lib/http';
import { logger } from '@/lib/log';
import { errorText } from '@/lib/errorText';

const log = logger('useAbly');

/** The session token as it is at the moment of the token request. */
export type TokenSource = () => string | null;

let current: Ably.Realtime | null = null;

function tokenMaterial(body: unknown): string | Ably.TokenDetails | Ably.TokenRequest {
  const data =
    typeof body === 'object' && body !== null && 'data' in body ? (body as { data: unknown }).data : body;
  if (typeof data === 'string' && data) return data;
  if (typeof data === 'object' && data !== null) {
    if (typeof (data as { token?: unknown }).token === 'string') return data as Ably.TokenDetails;
    if (typeof (data as { keyName?: unknown }).keyName === 'string') return data as Ably.TokenRequest;
  }
  throw new Error('the token endpoint answered no token');
}

/** Asks the service for token material with the session token current right now. */
export async function requestRealtimeToken(baseUrl: string, tokenSource: TokenSource): Promise<string | Ably.TokenDetails | Ably.TokenRequest> {
  const token = tokenSource();
  if (!token) throw new Error('not signed in');
  const res = await send(baseUrl, '/api/ably/token', { method: 'POST', token });
  if (!res.ok) throw new Error(`token request failed: HTTP ${res.status}`);
  // JSON token material, or a bare token string.
  const body: unknown = res.json !== undefined ? res.json : res.text;
  return tokenMaterial(body);
}

export interface RealtimeEndpoint {
  /** Empty: the provider's own hosts. */
  endpoint: string;
  port: number;
  tls: boolean;
}

let endpoint: RealtimeEndpoint = REALTIME;

/** Points later clients elsewhere than the build profile's endpoint (tests on a free port). */
export function setRealtimeEndpoint(next: RealtimeEndpoint): void {
  endpoint = next;
}

function hostAndPort(url: URL): { host: string; port: number } {
  return { host: url.hostname, port: Number(url.port) || (url.protocol === 'https:' ? 443 : 80) };
}

/**
 * The realtime endpoint for a client of the service at `baseUrl`. Where the profile's
 * service carries its own realtime endpoint on its API host and port (the local fake
 * service), the two stay together: a service started on another port (as the test
 * suites do) is reached there for both.
 */
export function realtimeEndpointFor(baseUrl: string, e: RealtimeEndpoint = endpoint, profileApi = PROFILE_API_BASE_URL): RealtimeEndpoint {
  if (!e.endpoint) return e;
  let profileUrl: URL;
  let serviceUrl: URL;
  try {
    profileUrl = new URL(profileApi);
    serviceUrl = new URL(baseUrl);
  } catch {
    return e;
  }
  const own = hostAndPort(profileUrl);
  if (e.endpoint !== own.host || (e.port || own.port) !== own.port) return e;
  const at = hostAndPort(serviceUrl);
  return { endpoint: at.host, port: at.port, tls: serviceUrl.protocol === 'https:' };
}

/** Options that point ably-js at this deployment's realtime endpoint. */
export function endpointOptions(e: RealtimeEndpoint = endpoint): Partial<Ably.ClientOptions> {
  if (!e.endpoint) return {};
  const scheme = e.tls ? 'https' : 'http';
  const port = e.port ? `:${e.port}` : '';
  return {
    endpoint: e.endpoint,
    ...(e.port ? { port: e.port, tlsPort: e.port } : {}),
    tls: e.tls,
    useBinaryProtocol: false,
    connectivityCheckUrl: `${scheme}://${e.endpoint}${port}/realtime/connectivity`,
  };
}

export function createRealtimeClient(baseUrl: string, userId: string, tokenSource: TokenSource): Ably.Realtime {
  closeRealtimeClient();
  current = new Ably.Realtime({
    ...endpointOptions(realtimeEndpointFor(baseUrl)),
    clientId: userId,
    logLevel: 1,
    authCallback: (_params, callback) => {
      requestRealtimeToken(baseUrl, tokenSource).then(
        (material) => callback(null, material),
        (e: unknown) => {
          log.warn('token request failed:', e);
          callback(errorText(e), null);
        },
      );
    },
  });
  return current;
}

export function getRealtimeClient(): Ably.Realtime | null {
  return current;
}

export function closeRealtimeClient(): void {
  if (!current) return;
  const client = current;
  current = null;
  try {
    client.close();
  } catch {
    /* already closed */
  }
}
