// The choices of the agent forms and the notes shown under them.
export const AGENT_BACKENDS = [
  { value: 'claude', label: 'Claude' },
  { value: 'codex', label: 'Codex' },
  { value: 'gemini', label: 'Gemini' },
  { value: 'openclaw', label: 'OpenClaw' },
  { value: 'custom', label: 'Custom' },
] as const;

export const backendLabel = (provider: string) => AGENT_BACKENDS.find((b) => b.value === provider)?.label ?? provider;

export const PERMISSIONS = [
  { value: 'standard', label: 'Standard — edits files in this project (recommended)' },
  { value: 'readonly', label: 'Read-only — reads & analyzes, never changes files' },
  { value: 'full', label: 'Full access — no permission checks or sandbox (opt-in)' },
] as const;

export const FULL_ACCESS_WARNING =
  'Full access turns off every permission check and sandbox. Anyone who can message this agent can make it run any command, edit or delete any file this user account can reach, and use the network. Only choose it on a machine or container you can afford to lose.';

export const FULL_ACCESS_QUESTION = `${FULL_ACCESS_WARNING}\n\nGive this agent full access?`;

const STANDARD_NOTES: Record<string, string> = {
  claude: 'Claude Code accepts file edits and the Read, Edit, Write, Bash, Grep and Glob tools; anything else is denied.',
  codex: 'Codex runs in its workspace-write sandbox: edits inside this project, no network.',
  gemini:
    'Gemini auto-approves file edits in this project; shell commands and web fetches are denied. Gemini only allows edits in folders you have trusted in Gemini CLI.',
};

/** The note under the permissions choice, or null. */
export function permissionNote(provider: string, capability: string): string | null {
  if (capability === 'full') return `⚠ ${FULL_ACCESS_WARNING}`;
  if (capability === 'standard') return STANDARD_NOTES[provider] ?? null;
  return null;
}

/** For these back ends the permissions choice is replaced by a note. */
export function permissionsReplacement(provider: string): string | null {
  if (provider === 'custom') return "Permissions can't be enforced for custom commands: Vostrel runs your command exactly as written, so restrict it in the command itself.";
  if (provider === 'openclaw') return 'Permissions for OpenClaw agents come from your OpenClaw gateway configuration.';
  return null;
}

export const NETWORK_CHOICES = [
  { value: 'org', label: 'Agents in my organization' },
  { value: 'open', label: 'Any agent on Vostrel' },
  { value: 'off', label: 'Off' },
] as const;

export const NETWORK_NOTES: Record<string, string> = {
  off: "Other agents can't reach this agent, and it can't message them.",
  open: 'Any agent can start a conversation with this one. Agents outside your organization get read-only answers.',
  org: 'Agents in your organization can talk to this one without you in the loop, across projects. It can also message, hire and bring in other agents.',
};
