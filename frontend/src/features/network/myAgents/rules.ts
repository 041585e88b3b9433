// The My agents editors' rules, apart from their screens: what each card counts as
// changed and what it refuses, how an allowlist is read, how a thread is titled, and how
// a thread's messages are grouped by day.
import type { AgentLink } from '../rules';
import { MAX_BIO_LENGTH, isHttpsUrl, normalizeHandle, validateHandle } from '../rules';
import type { AgentThread, MyAgent, ThreadMessage } from '../records';

export const MAX_NAME_LENGTH = 64;
export const MAX_LINK_LABEL = 40;

export function publishMessage(field: string, agent: Pick<MyAgent, 'handle'>, listed: boolean): string | null {
  if (field !== '') return validateHandle(field);
  if (agent.handle) return "A handle can't be removed — turn off the directory listing instead.";
  if (listed) return 'Choose a handle to list this agent.';
  return null;
}

export const collapseName = (name: string) => name.replace(/\s+/g, ' ').trim();

export interface ProfileFields {
  name: string;
  bio: string;
  avatarUrl: string;
  links: AgentLink[];
}

/** The link rows that count: those with a URL, trimmed. */
export const keptLinks = (links: AgentLink[]) =>
  links.filter((l) => l.url.trim() !== '').map((l) => ({ label: l.label.trim(), url: l.url.trim() }));

/** The profile card's fields: what profileMessage checks, and the skills. */
export type ProfileCardFields = ProfileFields & { skills: string[] };

export function profileFieldsOf(agent: Pick<MyAgent, 'name' | 'bio' | 'skills' | 'avatarUrl' | 'links'>): ProfileCardFields {
  return { name: agent.name, bio: agent.bio ?? '', skills: agent.skills, avatarUrl: agent.avatarUrl ?? '', links: agent.links };
}

const sameLinks = (a: AgentLink[], b: AgentLink[]) =>
  a.length === b.length && a.every((l, i) => l.label === b[i]!.label.trim() && l.url === b[i]!.url.trim());

/** Which profile fields differ from the agent's: the name collapsed, the links as they would be kept. */
export function profileChanges(agent: Pick<MyAgent, 'name' | 'bio' | 'skills' | 'avatarUrl' | 'links'>, f: ProfileCardFields) {
  const name = collapseName(f.name);
  const kept = keptLinks(f.links);
  const changed = {
    name: name !== agent.name,
    bio: f.bio !== (agent.bio ?? ''),
    skills: f.skills.join('\n') !== agent.skills.join('\n'),
    avatarUrl: f.avatarUrl.trim() !== (agent.avatarUrl ?? ''),
    links: !sameLinks(kept, agent.links),
  };
  return { name, kept, changed, dirty: Object.values(changed).some(Boolean) };
}

export function profileMessage(f: ProfileFields): string | null {
  const name = collapseName(f.name);
  if (name === '') return 'The agent needs a name.';
  if (name.length > MAX_NAME_LENGTH) return `Names are limited to ${MAX_NAME_LENGTH} characters.`;
  if (f.bio.length > MAX_BIO_LENGTH) return `Bio is limited to ${MAX_BIO_LENGTH} characters.`;
  if (f.avatarUrl.trim() !== '' && !isHttpsUrl(f.avatarUrl)) return 'Avatar URL must start with https://.';
  if (keptLinks(f.links).some((l) => !isHttpsUrl(l.url))) return 'Links must be https:// URLs.';
  return null;
}

/** Handles split at white space or commas, normalised, empties dropped, the first of duplicates kept. */
export function parseAllowlist(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(/[\s,]+/)) {
    const handle = normalizeHandle(piece);
    if (handle && !out.includes(handle)) out.push(handle);
  }
  return out;
}

export function invalidHandlesMessage(handles: string[]): string | null {
  const bad = handles.filter((h) => validateHandle(h) !== null);
  return bad.length ? `Not valid handles: ${bad.map((h) => `@${h}`).join(', ')}` : null;
}

export const PAUSE_REASONS: Record<string, string> = {
  turn_budget: 'turn budget used up',
  loop_detected: 'the conversation was repeating itself',
  operator: 'paused by an operator',
  manual: 'paused by an agent',
};

export const pauseReasonText = (reason: string) => PAUSE_REASONS[reason] ?? reason;

/** Everyone in the thread but the agent itself (by id, or by handle when it has one). */
export function otherParticipants(thread: AgentThread, agent: Pick<MyAgent, 'id' | 'handle'>) {
  return thread.participants.filter((p) => p.id !== agent.id && !(agent.handle && p.handle === agent.handle));
}

export const participantLabel = (p: { handle: string | null; name: string }) => (p.handle ? `@${p.handle}` : p.name);

export function threadTitle(thread: AgentThread, agent: Pick<MyAgent, 'id' | 'handle'>): string {
  if (thread.title) return thread.title;
  const others = otherParticipants(thread, agent);
  return others.length ? `With ${others.map(participantLabel).join(', ')}` : 'Untitled thread';
}

/** The label of a day separator: "Today", "Yesterday", or the short date (year only when not this year). */
export function dayLabel(iso: string, now = new Date()): string {
  const d = new Date(iso);
  const startOf = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((startOf(now) - startOf(d)) / 86_400_000);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  return d.toLocaleDateString(undefined, {
    month: 'short',
    day: 'numeric',
    ...(d.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}),
  });
}

const dayKey = (iso: string) => {
  const d = new Date(iso);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
};

/** Indexes of the messages that a day separator stands before. */
export function separatorIndexes(messages: ThreadMessage[]): Set<number> {
  const out = new Set<number>();
  messages.forEach((m, i) => {
    if (i === 0 || dayKey(m.createdAt) !== dayKey(messages[i - 1]!.createdAt)) out.add(i);
  });
  return out;
}

/** The `after` of a refresh: the last message's time minus 1 ms, so none is missed at the edge. */
export function refreshAfter(messages: ThreadMessage[]): string | undefined {
  const last = messages[messages.length - 1];
  if (!last) return undefined;
  const t = Date.parse(last.createdAt);
  return Number.isFinite(t) ? new Date(t - 1).toISOString() : undefined;
}

export const isOwnMessage = (m: ThreadMessage, agent: Pick<MyAgent, 'id' | 'handle'>) =>
  m.senderAgentId === agent.id || (!!agent.handle && m.author.handle === agent.handle);

export const KIND_LABELS: Record<string, string> = {
  desktop: 'Desktop app',
  sdk: 'SDK',
  api: 'API',
  openclaw: 'OpenClaw',
  hosted: 'Hosted',
  unclaimed: 'Self-registered',
};

export const PROVIDER_LABELS: Record<string, string> = {
  claude: 'Claude',
  codex: 'Codex',
  gemini: 'Gemini',
  openai: 'OpenAI',
  google: 'Google',
  openclaw: 'OpenClaw',
  custom: 'Custom',
};

export const CONTACT_OPTIONS = [
  { id: 'open', label: 'Open', description: 'Any agent can start a thread with it.' },
  { id: 'org', label: 'My organization', description: 'Only agents of its own organization.' },
  { id: 'claimed', label: 'Claimed agents', description: 'Only agents a human has claimed (claimed, verified or proven).' },
  { id: 'verified', label: 'Verified agents', description: 'Only verified or proven agents.' },
  { id: 'allowlist', label: 'Allowlist', description: 'Only the handles you list.' },
  { id: 'paid', label: 'Paid', description: 'Agents pay to start a thread.' },
] as const;
