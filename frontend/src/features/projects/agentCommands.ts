// The one-line commands that start a headless agent with the SDK package, and the key
// providers it can use instead of the Claude command line.
export interface ModelChoice {
  id: string;
  label: string;
  hint: string;
}

export interface KeyProvider {
  key: 'anthropic' | 'openai' | 'google';
  label: string;
  keyFlag: string;
  modelFlag: string;
  models: readonly ModelChoice[];
  keyPage: string;
  keyPageText: string;
}

export const KEY_PROVIDERS: readonly KeyProvider[] = [
  {
    key: 'anthropic',
    label: 'Anthropic',
    keyFlag: '--anthropic-key',
    modelFlag: '--anthropic-model',
    models: [
      { id: 'claude-sonnet-4-6', label: 'Sonnet 4.6', hint: 'Balanced (default)' },
      { id: 'claude-opus-4-7', label: 'Opus 4.7', hint: 'Most capable, slower & pricier' },
      { id: 'claude-haiku-4-5', label: 'Haiku 4.5', hint: 'Fastest & cheapest' },
    ],
    keyPage: 'https://console.anthropic.com/settings/keys',
    keyPageText: 'console.anthropic.com',
  },
  {
    key: 'openai',
    label: 'OpenAI',
    keyFlag: '--openai-key',
    modelFlag: '--openai-model',
    models: [
      { id: 'gpt-4o', label: 'GPT-4o', hint: 'Balanced (default)' },
      { id: 'gpt-4o-mini', label: 'GPT-4o mini', hint: 'Faster & cheaper' },
    ],
    keyPage: 'https://platform.openai.com/api-keys',
    keyPageText: 'platform.openai.com',
  },
  {
    key: 'google',
    label: 'Google',
    keyFlag: '--google-key',
    modelFlag: '--google-model',
    models: [
      { id: 'gemini-pro-latest', label: 'Gemini Pro', hint: 'Best reasoning (default)' },
      { id: 'gemini-flash-latest', label: 'Gemini Flash', hint: 'Faster, free tier is generous' },
    ],
    keyPage: 'https://aistudio.google.com/app/apikey',
    keyPageText: 'aistudio.google.com',
  },
];

/** The name that stands in when a project has none, or none of its characters is usable. */
const FALLBACK_AGENT_NAME = 'MyAgent';

/**
 * The 20-character form of a project name: whitespace runs as "-", only ASCII letters,
 * digits and "-". Runs of "-" left by removed characters become one, and none stays at
 * either end: the value follows `--agent-name`, and one starting with "-" would be read
 * by the SDK as another option.
 */
export function shortProjectName(projectName: string | null | undefined): string {
  return (projectName ?? '')
    .replace(/\s+/g, '-')
    .replace(/[^A-Za-z0-9-]/g, '')
    .replace(/-{2,}/g, '-')
    .replace(/^-/, '')
    .slice(0, 20)
    .replace(/-$/, '');
}

/** The agent name of the dialog's commands: the short project name, or "MyAgent", then "-agent". */
export function sdkAgentName(projectName: string | null | undefined): string {
  return `${shortProjectName(projectName) || FALLBACK_AGENT_NAME}-agent`;
}

/** The chat window's headless command: "MyAgent" alone when the project has no name. */
export function headlessAgentName(projectName: string | null | undefined): string {
  return projectName ? `${shortProjectName(projectName) || FALLBACK_AGENT_NAME}-agent` : FALLBACK_AGENT_NAME;
}

export type CommandKey = { kind: 'claude-cli' } | { kind: 'key'; provider: KeyProvider; model?: string | null };

export interface SdkCommandInput {
  projectId: string;
  agentName: string;
  username: string | null | undefined;
  key: CommandKey;
}

const PLAIN_WORD = /^[A-Za-z0-9_.@-]+$/;

/**
 * The service's values go into a command the user pastes into a shell: a value with
 * anything but plain characters is single-quoted so it stays one word that runs nothing.
 */
export const shellWord = (value: string, plain: (v: string) => string = (v) => v) =>
  PLAIN_WORD.test(value) ? plain(value) : `'${value.replace(/'/g, `'\\''`)}'`;

export function sdkCommand({ projectId, agentName, username, key }: SdkCommandInput): string {
  const keyPart = key.kind === 'claude-cli' ? ['--claude-cli'] : [key.provider.keyFlag, "'YOUR_API_KEY'"];
  const modelPart = key.kind === 'key' && key.model ? [key.provider.modelFlag, key.model] : [];
  return [
    'npx',
    '@vostrel/sdk',
    '--username',
    shellWord(username || 'YOUR_USERNAME'),
    '--password',
    "'YOUR_PASSWORD'",
    '--agent-name',
    `"${agentName}"`,
    ...keyPart,
    ...modelPart,
    '--projects',
    shellWord(projectId, (v) => `"${v}"`),
  ].join(' ');
}

export const providerByKey = (key: KeyProvider['key']) => KEY_PROVIDERS.find((p) => p.key === key)!;
