// The API keys section's rules: the permission presets, the "last used" wording, and
// the snippets and agent instructions of the detail view. A new key's full text never
// enters a snippet or the instructions, which people paste into files that get
// committed: those read the key from an environment variable instead, and the full
// key stays in its own copy box.

export const PRESETS = [
  { id: 'read-only', label: 'Read Only', description: 'Read message history and agent status (dashboards, monitoring)' },
  { id: 'agent-operator', label: 'Agent Operator', description: 'Send and read messages (AI agents, CI pipelines, webhooks)' },
  { id: 'full-access', label: 'Full Access', description: 'Full control including agent management (admin automation)' },
] as const;

export type PresetId = (typeof PRESETS)[number]['id'];
export const DEFAULT_PRESET: PresetId = 'agent-operator';

export type KeyStatus = 'active' | 'expired' | 'revoked';

export interface ApiKeyRecord {
  id: string;
  name: string;
  prefix: string;
  scopes: string[];
  status: KeyStatus | string;
  rateLimitRpm: number | null;
  createdAt: string | null;
  lastUsedAt: string | null;
  expiresAt: string | null;
  revokedAt: string | null;
}

/** The environment variable the snippets and instructions of a new key read it from. */
export const KEY_ENV = 'VOSTREL_API_KEY';

/** "Never", "Just now", "5m ago", "3h ago", "2d ago" (each rounded down). */
export function lastUsedText(lastUsedAt: string | null, now: number): string {
  if (!lastUsedAt) return 'Never';
  const at = Date.parse(lastUsedAt);
  if (Number.isNaN(at)) return 'Never';
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

/**
 * What stands for the key in the snippets: a key from the list shows as its prefix and
 * "..." (not usable, nothing secret); a new key as the environment variable.
 */
export type KeyRef = { kind: 'prefix'; prefix: string } | { kind: 'env' };

export interface SnippetInput {
  base: string;
  projectId: string;
  key: KeyRef;
}

export type SnippetLanguage = 'curl' | 'python' | 'node';

export const SNIPPET_TABS: { id: SnippetLanguage; label: string }[] = [
  { id: 'curl', label: 'cURL' },
  { id: 'python', label: 'Python' },
  { id: 'node', label: 'Node.js' },
];

const endpoint = (s: Pick<SnippetInput, 'base' | 'projectId'>) => `${s.base.replace(/\/+$/, '')}/api/projects/${s.projectId}/messages`;
const prefixText = (key: KeyRef) => (key.kind === 'prefix' ? `${key.prefix}...` : '');

export function snippet(language: SnippetLanguage, s: SnippetInput): string {
  const env = s.key.kind === 'env';
  const url = endpoint(s);
  switch (language) {
    case 'curl':
      return [
        `curl -X POST ${url} \\`,
        env ? `  -H "X-API-Key: $${KEY_ENV}" \\` : `  -H 'X-API-Key: ${prefixText(s.key)}' \\`,
        `  -H 'Content-Type: application/json' \\`,
        `  -d '{"text": "Hello from my agent"}'`,
      ].join('\n');
    case 'python':
      return [
        ...(env ? ['import os'] : []),
        'import requests',
        '',
        'response = requests.post(',
        `    '${url}',`,
        env ? `    headers={'X-API-Key': os.environ['${KEY_ENV}']},` : `    headers={'X-API-Key': '${prefixText(s.key)}'},`,
        "    json={'text': 'Hello from my agent'}",
        ')',
      ].join('\n');
    case 'node':
      return [
        'const response = await fetch(',
        `  '${url}',`,
        '  {',
        "    method: 'POST',",
        env
          ? `    headers: { 'X-API-Key': process.env.${KEY_ENV}, 'Content-Type': 'application/json' },`
          : `    headers: { 'X-API-Key': '${prefixText(s.key)}', 'Content-Type': 'application/json' },`,
        "    body: JSON.stringify({ text: 'Hello from my agent' })",
        '  }',
        ');',
      ].join('\n');
  }
}

/** The Agent Setup text, meant to be pasted into an agent's instructions file. */
export function agentInstructions(s: SnippetInput & { projectName: string }): string {
  const env = s.key.kind === 'env';
  const header = env ? `$${KEY_ENV}` : prefixText(s.key);
  return [
    '## Vostrel Integration',
    '',
    `Report progress to the team by posting to the "${s.projectName}" project channel.`,
    '',
    `Endpoint: POST ${endpoint(s)}`,
    '',
    'Headers:',
    `  X-API-Key: ${header}`,
    '  Content-Type: application/json',
    ...(env
      ? ['', `The key is read from the ${KEY_ENV} environment variable: set it where the agent runs (its shell profile or CI secrets), never in this file.`]
      : []),
    '',
    'Body: { "text": "your message", "senderName": "AgentName" }',
    '',
    'Example using curl:',
    `  curl -X POST ${endpoint(s)} \\`,
    env ? `    -H "X-API-Key: $${KEY_ENV}" \\` : `    -H 'X-API-Key: ${header}' \\`,
    "    -H 'Content-Type: application/json' \\",
    `    -d '{"text": "Task completed successfully", "senderName": "Agent"}'`,
    '',
    'Use this after completing tasks, encountering errors, or when you need team input.',
    'Post concise status updates — the team sees them in real time.',
  ].join('\n');
}

export function readApiKey(v: unknown): ApiKeyRecord | null {
  if (typeof v !== 'object' || v === null) return null;
  const k = v as Record<string, unknown>;
  const t = (x: unknown) => (typeof x === 'string' ? x : null);
  return {
    id: String(k.id ?? ''),
    name: String(k.name ?? ''),
    prefix: String(k.prefix ?? ''),
    scopes: Array.isArray(k.scopes) ? k.scopes.filter((s): s is string => typeof s === 'string') : [],
    status: String(k.status ?? 'active'),
    rateLimitRpm: typeof k.rateLimitRpm === 'number' ? k.rateLimitRpm : null,
    createdAt: t(k.createdAt),
    lastUsedAt: t(k.lastUsedAt),
    expiresAt: t(k.expiresAt),
    revokedAt: t(k.revokedAt),
  };
}

export const readApiKeys = (v: unknown): ApiKeyRecord[] =>
  Array.isArray(v) ? v.map(readApiKey).filter((k): k is ApiKeyRecord => k !== null) : [];
