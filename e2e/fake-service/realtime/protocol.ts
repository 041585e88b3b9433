// The realtime provider's JSON wire vocabulary, as far as ably-js 2 uses it.

export const Action = {
  HEARTBEAT: 0,
  ACK: 1,
  NACK: 2,
  CONNECT: 3,
  CONNECTED: 4,
  DISCONNECT: 5,
  DISCONNECTED: 6,
  CLOSE: 7,
  CLOSED: 8,
  ERROR: 9,
  ATTACH: 10,
  ATTACHED: 11,
  DETACH: 12,
  DETACHED: 13,
  PRESENCE: 14,
  MESSAGE: 15,
  SYNC: 16,
  AUTH: 17,
} as const;

export const Flag = {
  HAS_PRESENCE: 1 << 0,
  HAS_BACKLOG: 1 << 1,
  RESUMED: 1 << 2,
  ATTACH_RESUME: 1 << 5,
  PRESENCE: 1 << 16,
  PUBLISH: 1 << 17,
  SUBSCRIBE: 1 << 18,
  PRESENCE_SUBSCRIBE: 1 << 19,
} as const;

export const PresenceAction = {
  ABSENT: 0,
  PRESENT: 1,
  ENTER: 2,
  LEAVE: 3,
  UPDATE: 4,
} as const;

export interface WireError {
  code: number;
  statusCode: number;
  message: string;
}

export interface WireMessage {
  id?: string;
  name?: string;
  data?: unknown;
  encoding?: string;
  clientId?: string;
  connectionId?: string;
  timestamp?: number;
  extras?: unknown;
}

export interface WirePresence {
  action: number;
  id?: string;
  clientId?: string;
  connectionId?: string;
  data?: unknown;
  encoding?: string;
  timestamp?: number;
}

export interface ProtocolMessage {
  action: number;
  id?: string;
  channel?: string;
  channelSerial?: string;
  connectionId?: string;
  connectionDetails?: Record<string, unknown>;
  msgSerial?: number;
  count?: number;
  flags?: number;
  params?: Record<string, string>;
  timestamp?: number;
  messages?: WireMessage[];
  presence?: WirePresence[];
  auth?: { accessToken?: string };
  error?: WireError;
}

export const errors = {
  noCredentials: { code: 40101, statusCode: 401, message: 'No authentication credentials given' },
  tokenExpired: { code: 40142, statusCode: 401, message: 'Token expired or unknown' },
  clientIdMismatch: {
    code: 40102,
    statusCode: 401,
    message: 'Incompatible clientId: the token was issued to another client',
  },
  denied: (channel: string, operation: string): WireError => ({
    code: 40160,
    statusCode: 401,
    message: `Operation "${operation}" on channel "${channel}" is not permitted by the token's capability`,
  }),
  notAttached: (channel: string): WireError => ({
    code: 90001,
    statusCode: 400,
    message: `Channel "${channel}" is not attached`,
  }),
  anonymousPresence: {
    code: 40012,
    statusCode: 400,
    message: 'Presence needs an identified client (no clientId)',
  },
  injected: { code: 50000, statusCode: 500, message: 'Publish refused (injected fault)' },
  badFrame: { code: 40000, statusCode: 400, message: 'Malformed protocol message' },
};

// Data of the JSON protocol: objects travel as JSON text with the "json" encoding.
export function decodeData(data: unknown, encoding?: string): unknown {
  if (encoding === 'json' && typeof data === 'string') {
    try {
      return JSON.parse(data);
    } catch {
      return data;
    }
  }
  return data;
}

export function encodeData(value: unknown): { data: unknown; encoding?: string } {
  if (value !== null && typeof value === 'object') return { data: JSON.stringify(value), encoding: 'json' };
  return { data: value };
}

// "2m", "30s", "1h" or a bare count of messages.
export function parseRewind(value: string | undefined): { ms?: number; count?: number } | null {
  if (!value) return null;
  const m = /^(\d+)(s|m|h)?$/.exec(value.trim());
  if (!m) return null;
  const n = Number(m[1]);
  if (!m[2]) return { count: n };
  const unit = m[2] === 's' ? 1000 : m[2] === 'm' ? 60_000 : 3_600_000;
  return { ms: n * unit };
}
