// A project's client provider keys (runs bill to the client) and usage reports.
import { path, service, serviceErrorOf, unwrap } from '@/lib/http';
import { logger } from '@/lib/log';

const log = logger('usageApi');

export type ClientApiKeys = Partial<Record<'anthropic' | 'openai' | 'google' | 'custom', string>>;

const KEY_NAMES = ['anthropic', 'openai', 'google', 'custom'] as const;

const NOTHING_BILLED = ' The agent didn\'t run, so nothing was billed to your own keys.';
export const CREDENTIALS_NETWORK_ERROR =
  "Couldn't check this project's client API keys (network error), so the agent didn't run. Nothing was billed to your own keys.";
const CREDENTIALS_FORBIDDEN =
  "This account can't read the project's client API keys. Ask a project admin to make you an admin, or host the agent from an admin's account.";

/** Why a key check failed, as the run's error shows it. */
export function credentialsFailureText(status: number, body: unknown): string {
  const reason =
    status === 403
      ? CREDENTIALS_FORBIDDEN
      : serviceErrorOf(body).message || `The server answered ${status} when checking the project's client API keys.`;
  return reason + NOTHING_BILLED;
}

/** The non-empty keys of the answer, or null when there are none. */
export function clientKeysOf(body: unknown): ClientApiKeys | null {
  const data = unwrap<{ credentials?: Record<string, unknown> } | null>(body);
  const creds = data && typeof data === 'object' ? data.credentials : undefined;
  if (!creds || typeof creds !== 'object') return null;
  const keys: ClientApiKeys = {};
  for (const name of KEY_NAMES) {
    const value = creds[name];
    if (typeof value === 'string' && value !== '') keys[name] = value;
  }
  return Object.keys(keys).length ? keys : null;
}

/** Reads the project's client keys before a run; 402 means the project has none. */
export async function fetchClientKeys(projectId: string): Promise<ClientApiKeys | null> {
  let res;
  try {
    res = await service.send(path`/api/projects/${projectId}/credentials`);
  } catch {
    throw new Error(CREDENTIALS_NETWORK_ERROR);
  }
  if (res.status === 402) return null;
  if (!res.ok) throw new Error(credentialsFailureText(res.status, res.json));
  return clientKeysOf(res.json);
}

export class TarrowbyNotEnabledError extends Error {
  readonly status: number;
  constructor(status: number, message = 'Tarrowby is not enabled for this org — upgrade to an Agency plan.') {
    super(message);
    this.name = 'TarrowbyNotEnabledError';
    this.status = status;
  }
}

export async function updateClientKeys(
  projectId: string,
  changes: Partial<Record<(typeof KEY_NAMES)[number], string | null>>,
): Promise<unknown> {
  const res = await service.send(path`/api/projects/${projectId}/credentials`, { method: 'PATCH', body: changes });
  if (res.ok) return unwrap(res.json);
  const err = serviceErrorOf(res.json);
  if (res.status === 402) throw new TarrowbyNotEnabledError(402);
  if (err.code === 'PLAN_REQUIRED') throw new TarrowbyNotEnabledError(res.status, err.message ?? undefined);
  throw new Error(err.message || `Failed to update project credentials: ${res.status}`);
}

export interface UsageEvent {
  provider: string;
  model?: string;
  agentId?: string;
  agentName: string;
  agentMachine?: string;
  eventType: string;
  inputTokens: number;
  outputTokens: number;
  costCents?: number;
  responseId: string;
}

export const USAGE_BATCH_LIMIT = 20;

/** Posts up to 20 usage events without waiting; failures are only logged. */
export function reportUsage(projectId: string, events: readonly UsageEvent[]): void {
  if (!events.length) return;
  service.send(path`/api/projects/${projectId}/usage`, {
    method: 'POST',
    body: { events: events.slice(0, USAGE_BATCH_LIMIT) },
  }).then(
    (res) => {
      if (!res.ok) log.warn(`reportUsage failed: ${res.status}`);
    },
    (e: unknown) => log.warn('reportUsage failed:', e),
  );
}
